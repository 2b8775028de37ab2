#!/usr/bin/env bash
# Stops the SIP lab that scripts/sip-lab/start.sh started in DIR: each program
# by the pid it recorded (it leads its own session), TERM first, KILL after a
# short grace. The phones go first, together, then the registrar. Safe to run
# twice; leaves the logs.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir="$1"
[ -d "$dir" ] || exit 0

pids=()
take() {  # pidfile expected-program: records the pid if it is still that program
  local file=$1 prog=$2 pid
  pid=$(cat "$file" 2>/dev/null) || return 0
  rm -f "$file"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  # Only the program we started: the pid may have been reused since.
  grep -qa "$prog" "/proc/$pid/cmdline" 2>/dev/null && pids+=("$pid")
  return 0
}

stop_all() {  # stops every recorded pid and its session
  local pid i left
  [ ${#pids[@]} -gt 0 ] || return 0
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; done
  for ((i = 0; i < 50; i++)); do
    left=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ $left = 0 ] && break
    sleep 0.05
  done
  for pid in "${pids[@]}"; do
    # whatever is left of the session (kamailio's children, a stuck phone)
    pkill -KILL -s "$pid" 2>/dev/null
    kill -KILL "$pid" 2>/dev/null
  done
  for ((i = 0; i < 40; i++)); do
    left=0
    for pid in "${pids[@]}"; do pgrep -s "$pid" >/dev/null 2>&1 && left=1; done
    [ $left = 0 ] && break
    sleep 0.05
  done
  pids=()
}

for f in "$dir"/phone-*.pid; do
  [ -e "$f" ] && take "$f" baresip
done
stop_all
[ -e "$dir/kamailio.pid" ] && take "$dir/kamailio.pid" kamailio
stop_all
rm -f "$dir/kamailio_ctl"
exit 0
