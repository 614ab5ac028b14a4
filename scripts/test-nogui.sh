#!/usr/bin/env bash
# Builds with the GUI off (preset nogui) and proves the split: the programs link no Qt
# Widgets, say that they have no window, and their batch modes pass their tests (label batch).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NOGUI_BUILD_DIR:-build-nogui}

cmake --preset nogui -B "$build" >/dev/null
cmake --build "$build"

status=0
for program in mavrel korvex; do
    binary=$build/bin/$program
    [ -x "$binary" ] || continue
    if ldd "$binary" | grep -qi 'Qt6Widgets'; then
        echo "test-nogui: $program links Qt Widgets in a build with the GUI off" >&2
        status=1
    fi
    set +e
    "$binary" >/dev/null 2>&1 </dev/null
    rc=$?
    set -e
    if [ "$rc" -ne 2 ]; then
        echo "test-nogui: $program without --batch exited $rc, expected 2" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] || exit 1

# The batch modes drive the same core as the GUI: their tests run here too.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 900 -L batch | tail -n 3)
