#!/usr/bin/env bash
# Builds the threaded parts (recorders, device layer, burn job, hashing threads, Korvex's command line and batch
# mode) and both GUIs, whose burn thread calls into the GUI thread, with ThreadSanitizer (preset tsan) and runs the tests labelled
# threaded or gui; scripts/test.sh runs it, and it can be run alone after changing threaded
# code. Prints ctest's summary last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}

cmake --preset tsan -B "$build" >/dev/null
targets=(test_recording test_recovery test_device_layer test_burn_job test_burner_app test_burner_session
         korvex test_path_text test_disk_checksums test_stream_hasher test_catalogue)
if grep -q '^MAVREL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    targets+=(test_velder_dlg test_spanner_dlg test_restore_dlg)
fi
cmake --build "$build" --target "${targets[@]}"

# The longest history, so that the stack of an earlier access is found and matched against
# tests/tsan.supp (a GUI's calls through Qt have long stacks).
export TSAN_OPTIONS="halt_on_error=1 history_size=7 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# (Tests that need a real display server stay out: the window tests run offscreen here.)
ctest --output-on-failure --timeout 900 -L 'threaded|gui' -LE display
