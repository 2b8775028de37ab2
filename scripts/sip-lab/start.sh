#!/usr/bin/env bash
# Starts a loopback SIP lab in DIR: kamailio as registrar and proxy, and one
# baresip phone per PHONE argument, each registered and listening for commands.
#
#   scripts/sip-lab/start.sh DIR [PHONE...]      PHONE: 202 or 202:manual (answer by command)
#
# Environment (all optional):
#   SIP_LAB_SIP_PORT     registrar port (default: first free of 5070, 5072, ... 5098)
#   SIP_LAB_PHONE_PORT   first phone's SIP port (default: first free block from 5100, step 10)
#   SIP_LAB_CTRL_PORT    first phone's control port (default: first free from 4500)
#   SIP_LAB_USERS        accounts "user[:password] ..." (default 200..209, password pwUSER)
#   SIP_LAB_CALL_AUTH=1  challenge new calls too (407)
#
# Writes DIR/lab.env (SIP_PORT, CTL), DIR/phones.txt ("user sip_port ctrl_port" lines),
# a pid file per program and their logs. Exits 0 once everything is ready; on
# failure stops what it started and exits 1. Stop with scripts/sip-lab/stop.sh DIR.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 DIR [PHONE...]" >&2; exit 2; }
dir="$1"; shift
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
# A lab left behind by an interrupted run goes first (stop.sh checks each pid is still ours).
if compgen -G "$dir/*.pid" >/dev/null; then
  "$here/stop.sh" "$dir"
fi
rm -f "$dir/phones.txt" "$dir/lab.env"

fail() {
  echo "sip-lab: $*" >&2
  "$here/stop.sh" "$dir" >/dev/null 2>&1 || true
  exit 1
}

port_busy() {  # port -> 0 when something listens on it (UDP or TCP)
  [ -n "$(ss -Hlnu "sport = :$1" 2>/dev/null)$(ss -Hlnt "sport = :$1" 2>/dev/null)" ]
}

first_free() {  # start step count [span]: first port whose span ports are all free
  local p=$1 step=$2 n=$3 span=${4:-1} i k ok
  for ((i = 0; i < n; i++, p += step)); do
    ok=1
    for ((k = 0; k < span; k++)); do port_busy $((p + k)) && { ok=0; break; }; done
    [ $ok = 1 ] && { echo "$p"; return 0; }
  done
  return 1
}

wait_for() {  # seconds command...: polls every 50 ms
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

sip_port="${SIP_LAB_SIP_PORT:-$(first_free 5070 2 15 || true)}"
[ -n "$sip_port" ] || fail "no free registrar port"
ctl="unix:$dir/kamailio_ctl"

# Accounts
users="${SIP_LAB_USERS:-200 201 202 203 204 205 206 207 208 209}"
: >"$dir/users.inc"
for u in $users; do
  name="${u%%:*}"
  pass="pw$name"
  [ "$u" != "$name" ] && pass="${u#*:}"
  printf '$sht(users=>%s) = "%s";\n' "$name" "$pass" >>"$dir/users.inc"
done
for p in "$@"; do
  name="${p%%:*}"
  grep -q "users=>$name)" "$dir/users.inc" || printf '$sht(users=>%s) = "pw%s";\n' "$name" "$name" >>"$dir/users.inc"
done

# Registrar
defines=()
[ "${SIP_LAB_CALL_AUTH:-0}" = 1 ] && defines=(-A WITH_CALL_AUTH)
setsid kamailio -f "$here/kamailio.cfg" --substdef="!SIPPORT!$sip_port!g" --substdef="!LABDIR!$dir!g" \
  "${defines[@]}" -DD -E -m 64 -M 8 </dev/null >"$dir/kamailio.log" 2>&1 &
echo $! >"$dir/kamailio.pid"
kpid=$(cat "$dir/kamailio.pid")
registrar_ready() {
  alive "$kpid" && kamcmd -s "$ctl" core.uptime 2>&1 | grep -q "uptime" && port_busy "$sip_port"
}
wait_for 10 registrar_ready || fail "kamailio did not start (see $dir/kamailio.log)"
printf 'SIP_PORT=%s\nCTL=%s\n' "$sip_port" "$ctl" >"$dir/lab.env"

# Phones
: >"$dir/phones.txt"
next_sip=${SIP_LAB_PHONE_PORT:-5100}
next_ctrl=${SIP_LAB_CTRL_PORT:-4500}
for p in "$@"; do
  user="${p%%:*}"
  mode=auto
  [ "$p" != "$user" ] && mode="${p#*:}"
  phone_port=$(first_free "$next_sip" 10 40 2) || fail "no free port for phone $user"
  ctrl_port=$(first_free "$next_ctrl" 1 100) || fail "no free control port for phone $user"
  next_sip=$((phone_port + 10))
  next_ctrl=$((ctrl_port + 1))
  pdir="$dir/phone-$user"
  mkdir -p "$pdir"
  pass=$(sed -n "s/^\$sht(users=>$user) = \"\(.*\)\";/\1/p" "$dir/users.inc")
  cat >"$pdir/config" <<CFG
poll_method		epoll
sip_listen		127.0.0.1:$phone_port
net_interface		127.0.0.1
audio_player		aubridge,nullplay$user
audio_source		ausine,440
audio_alert		aubridge,nullalert$user
ausrc_srate		48000
ausrc_channels		2
statmode_default	off
module_path		/usr/lib/baresip/modules
module			g711.so
module			aubridge.so
module			ausine.so
module_app		account.so
module_app		uuid.so
module_app		menu.so
module_app		ctrl_tcp.so
ctrl_tcp_listen		127.0.0.1:$ctrl_port
CFG
  echo "<sip:$user@127.0.0.1:$sip_port;transport=udp>;auth_pass=$pass;answermode=$mode;regint=600" >"$pdir/accounts"
  : >"$pdir/contacts"
  setsid baresip -f "$pdir" </dev/null >"$dir/phone-$user.log" 2>&1 &
  echo $! >"$dir/phone-$user.pid"
  bpid=$(cat "$dir/phone-$user.pid")
  phone_ready() {
    # kamcmd exits 0 on errors too: look for the contact in its answer
    alive "$bpid" && kamcmd -s "$ctl" ul.lookup location "s:$user" 2>&1 | grep -q "Contact" &&
      [ -n "$(ss -Hltn "sport = :$ctrl_port")" ]
  }
  wait_for 10 phone_ready || fail "phone $user did not register (see $dir/phone-$user.log)"
  echo "$user $phone_port $ctrl_port" >>"$dir/phones.txt"
done
echo "sip-lab: ready in $dir (registrar 127.0.0.1:$sip_port, phones: $*)"
