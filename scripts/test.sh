#!/usr/bin/env bash
# The whole check: formatting, the order of the rooms, a batch-only build with the GUI off,
# the threaded layers under ThreadSanitizer, the Debian package, then everything built with AddressSanitizer and UndefinedBehaviorSanitizer (warnings as
# errors) and every test run. The last lines it prints are ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BUILD_DIR:-build-test}

# Formatting is part of the check: nobody lands unformatted code.
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' \
    | xargs -0 -r clang-format --dry-run -Werror

# So is the order of the rooms: no include may point up the layers or across the programs.
scripts/check-includes.sh

# The programs must build and run their batch modes without Qt Widgets.
scripts/test-nogui.sh

# The threaded layers (recorders, device layer, burn job) under ThreadSanitizer.
scripts/test-tsan.sh

# The Debian package: lintian, the menu and manual files, the installed programs at work.
scripts/test-package.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAVREL_SANITIZE=ON -DMAVREL_WERROR=ON \
      -DMAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

# Bug-prone code, missing braces and tangled functions fail the check (.clang-tidy).
run-clang-tidy -p "$build" -quiet -j "$(nproc)" \
    "^$PWD/(platform|spanner|burner|tests)/" >"$build/clang-tidy.log" 2>&1 || {
    grep -E '(error|warning): ' "$build/clang-tidy.log" | sort -u
    echo "clang-tidy found the problems above" >&2
    exit 1
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900
