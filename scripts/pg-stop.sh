#!/usr/bin/env bash
# Stops the cluster that pg-start.sh started for STATE_DIR and removes its data.
#
#   pg-stop.sh STATE_DIR
set -euo pipefail

[ $# -eq 1 ] || { sed -n '2,4p' "$0" >&2; exit 2; }
state=$1
[ -f "$state/cluster" ] || exit 0
cluster=$(cat "$state/cluster")
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

# Only ever touch a folder that pg-start.sh made.
case "$cluster" in
  /tmp/qen-pg.*) ;;
  *) echo "pg-stop: refusing to remove '$cluster'" >&2; exit 1 ;;
esac

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
if [ -f "$cluster/data/postmaster.pid" ]; then
  as_pg "$bindir/pg_ctl" -D "$cluster/data" -m fast -w -t 30 stop >/dev/null ||
    as_pg "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w -t 30 stop >/dev/null || true
fi
rm -rf "$cluster"
rm -f "$state/cluster" "$state/port" "$state/QenHistory.dsn"
