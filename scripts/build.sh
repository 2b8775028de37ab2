#!/usr/bin/env bash
# Configures and builds the project into build/ (or $QEN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QEN_BUILD_DIR:-$root/build}"
type="${QEN_BUILD_TYPE:-RelWithDebInfo}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
ninja -C "$build" -j"$(nproc)"
