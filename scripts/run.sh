#!/usr/bin/env bash
# The main job: build, register the control, then host it in the console phone.
# Commands are read on standard input ("help" lists them); every event is printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
bin="${QEN_BUILD_DIR:-$root/build}/bin"
"$bin/qensipctl" register
echo "QEN-SIP console phone: type 'help' for the commands, 'quit' to end."
exec "$bin/qensipctl" phone "$@"
