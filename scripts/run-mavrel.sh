#!/usr/bin/env bash
# Builds Mavrel (and Korvex) once and runs it with the given arguments.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
build=$(realpath -m "${BUILD_DIR:-$top/build-release}")
(cd "$top" && cmake --preset release -B "$build" >/dev/null)
cmake --build "$build" >/dev/null
exec "$build/bin/mavrel" "$@"
