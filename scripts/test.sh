#!/usr/bin/env bash
# Builds and runs every test: unit and integration suites, then the unit suites
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

QEN_BUILD_DIR="$root/build" bash "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

QEN_BUILD_DIR="$root/build-asan" QEN_BUILD_TYPE=Debug \
  bash "$root/scripts/build.sh" -DQEN_SANITIZE=ON -DQEN_BUILD_BENCH=OFF -DQEN_WITH_LINPHONE=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -L unit --timeout 300
