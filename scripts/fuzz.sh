#!/usr/bin/env bash
# Mutation fuzzing of the profile, BurnList files and command lines under AddressSanitizer and
# UndefinedBehaviorSanitizer; not part of CI. A few thousand cases each take a minute or two.
#   scripts/fuzz.sh [--cases N] [--seed N] [--only profile|burnlist|cmdline]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-test}
cmake --preset sanitize -B "$build" >/dev/null
cmake --build "$build" --target mavrel discimage
exec python3 tests/fuzz/fuzz_inputs.py "$build/bin" "$@"
