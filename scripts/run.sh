#!/usr/bin/env bash
# The main job: build, register the control and show what it offers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"
bin="${QEN_BUILD_DIR:-$root/build}/bin"
"$bin/qensipctl" register
"$bin/qensipctl" typelib
