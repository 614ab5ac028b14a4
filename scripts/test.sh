#!/usr/bin/env bash
# The whole check: formatting, the layer rule, a batch-only build with the GUI off, the
# threaded layers and both GUIs under ThreadSanitizer, the Debian package, then everything
# built with AddressSanitizer and UndefinedBehaviorSanitizer (warnings as errors), clang-tidy,
# and every test run. The last lines it prints are ctest's summary.
#   scripts/test.sh --quick   a developer's quick check: formatting, the layer rule, one Debug
#                             build (preset debug) and its tests; no sanitizers, no clang-tidy
# A formatting or layer problem is printed and fails the run at its end, after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case ${1:-} in
--quick) quick=true ;;
"") ;;
*)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

scripts/install-deps.sh

problems=()
# Formatting is part of the check: nobody lands unformatted code.
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' \
    | xargs -0 -r clang-format --dry-run -Werror || problems+=("formatting (clang-format)")

# So is the layer rule: each room includes and links only what README.md's table allows.
scripts/check-layers.py || problems+=("the layer rule (scripts/check-layers.py)")

finish() {
    if [ "${#problems[@]}" -gt 0 ]; then
        printf 'test.sh: failed: %s\n' "${problems[@]}" >&2
        exit 1
    fi
}

export QT_QPA_PLATFORM=offscreen
if $quick; then
    build=${BUILD_DIR:-build}
    cmake --preset debug -B "$build" >/dev/null
    cmake --build "$build"
    (cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 900) \
        || problems+=("ctest in $build")
    finish
    exit 0
fi

build=${BUILD_DIR:-build-test}

# The programs must build and run their batch modes without Qt Widgets.
scripts/test-nogui.sh

# The threaded layers and both GUIs under ThreadSanitizer: their burn threads call into the
# GUI thread.
scripts/test-tsan.sh

# The Debian package: lintian, the menu and manual files, the installed programs at work.
scripts/test-package.sh

cmake --preset sanitize -B "$build" >/dev/null
cmake --build "$build"

# Bug-prone code, missing braces, tangled functions and names off the style fail the check
# (.clang-tidy).
run-clang-tidy -p "$build" -quiet -j "$(nproc)" \
    "^$PWD/(platform|spanner|burner|tests)/" >"$build/clang-tidy.log" 2>&1 || {
    grep -E '(error|warning): ' "$build/clang-tidy.log" | sort -u
    echo "clang-tidy found the problems above" >&2
    exit 1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 900) || problems+=("ctest in $build")
finish
