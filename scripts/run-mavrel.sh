#!/usr/bin/env bash
# Builds Mavrel (and Korvex) once and runs it with the given arguments.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DMAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" >/dev/null
exec "$build/bin/mavrel" "$@"
