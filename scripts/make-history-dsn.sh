#!/usr/bin/env bash
# Writes a call-history file DSN "QenHistory.dsn".
#
#   make-history-dsn.sh sqlite DIR
#       DIR/QenHistory.dsn -> the SQLite database DIR/QenHistory.db (WAL journal).
#   make-history-dsn.sh postgresql OUT_FILE HOST PORT DATABASE USER  < password
#       A DSN for a shared PostgreSQL history. The password is read from stdin
#       (never from the command line, which other users can see) and the file
#       is written readable by its owner only.
set -euo pipefail

usage() {
  sed -n '2,9p' "$0" >&2
  exit 2
}

[ $# -ge 1 ] || usage
kind=$1
shift
case "$kind" in
  sqlite)
    [ $# -eq 1 ] || usage
    mkdir -p "$1"
    dir=$(cd "$1" && pwd -P)
    # The database path must be absolute: the driver resolves a relative one
    # against the current directory, not the DSN's folder.
    printf '[ODBC]\nDriver=SQLite3\nDatabase=%s/QenHistory.db\nJournalMode=WAL\n' "$dir" \
      >"$dir/QenHistory.dsn.tmp.$$"
    mv -f "$dir/QenHistory.dsn.tmp.$$" "$dir/QenHistory.dsn"
    echo "$dir/QenHistory.dsn"
    ;;
  postgresql)
    [ $# -eq 5 ] || usage
    out=$1 host=$2 port=$3 db=$4 user=$5
    IFS= read -r password || true
    [ -n "$password" ] || { echo "make-history-dsn: no password on stdin" >&2; exit 2; }
    case "$password" in
      *[\;{}]*) echo "make-history-dsn: the password must not hold ';', '{' or '}'" >&2; exit 2 ;;
    esac
    tmp="$out.tmp.$$"
    (
      umask 077
      printf '[ODBC]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=%s\nDatabase=%s\nUsername=%s\nPassword=%s\n' \
        "$host" "$port" "$db" "$user" "$password" >"$tmp"
    )
    chmod 600 "$tmp"
    mv -f "$tmp" "$out"
    echo "$out"
    ;;
  *) usage ;;
esac
