#!/usr/bin/env bash
# Starts a throwaway PostgreSQL cluster for the call-history tests and writes
# a file DSN for it.
#
#   pg-start.sh STATE_DIR [PORT]     (PORT defaults to $QEN_PG_PORT or 55432)
#
# The cluster's data lives in a fresh temporary folder and listens on
# 127.0.0.1 only. STATE_DIR receives QenHistory.dsn (mode 600, a random
# password for role "qen", database "qenhistory") and what pg-stop.sh needs.
# A cluster left behind in STATE_DIR by an interrupted run is stopped first.
# As root the server runs as the "postgres" user. The tests run with fsync off
# (QEN_PG_FSYNC=on for figures that should match a real server).
set -euo pipefail

[ $# -ge 1 ] || { sed -n '2,11p' "$0" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd -P)
mkdir -p "$1"
state=$(cd "$1" && pwd -P)
port=${2:-${QEN_PG_PORT:-55432}}

if [ -f "$state/cluster" ]; then
  "$here/pg-stop.sh" "$state" || true
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/pg_ctl" ] || { echo "pg-start: PostgreSQL server binaries not found" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cluster=$(mktemp -d /tmp/qen-pg.XXXXXX)
chmod 700 "$cluster"
[ "$(id -u)" -ne 0 ] || chown postgres: "$cluster"
echo "$cluster" >"$state/cluster"
echo "$port" >"$state/port"

fail() {
  echo "pg-start: $1" >&2
  [ -f "$cluster/server.log" ] && tail -n 20 "$cluster/server.log" >&2
  "$here/pg-stop.sh" "$state" >/dev/null 2>&1 || true
  exit 1
}

as_pg "$bindir/initdb" -D "$cluster/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  -E UTF8 --locale=C.UTF-8 --no-sync >"$cluster/initdb.log" 2>&1 || fail "initdb failed (see $cluster/initdb.log)"
as_pg "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 30 start \
  -o "-p $port -c listen_addresses=127.0.0.1 -k $cluster -c fsync=${QEN_PG_FSYNC:-off}" >/dev/null || fail "the server did not start on port $port"

password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
psql_pg() { as_pg "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$cluster" -p "$port" -U postgres "$@"; }
# The password goes through stdin, so it never shows up in a process list.
printf "CREATE ROLE qen LOGIN PASSWORD '%s';\nCREATE DATABASE qenhistory OWNER qen;\n" "$password" \
  | psql_pg -d postgres >/dev/null || fail "creating the role and database failed"

printf '%s\n' "$password" | "$here/make-history-dsn.sh" postgresql "$state/QenHistory.dsn" 127.0.0.1 "$port" qenhistory qen
