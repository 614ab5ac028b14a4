#!/usr/bin/env bash
# Builds the recorder layer, the device layer and the burn job with ThreadSanitizer and runs
# their tests; scripts/test.sh runs it, and it can be run alone after changing threaded code.
# Prints ctest's summary last.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAVREL_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
      -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --target test_recording test_device_layer test_burn_job test_burner_app \
      korvex

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/platform/recording/tsan.supp"
cd "$build"
ctest --output-on-failure --timeout 900 -R '^(ChunkHash|ClientNames|DataWriter|FormatImapiError|MediaTypes|RecordingResults|DeviceLayerTest|ImageRecorderTest|BurnJob|BurnItems|BurnImages|CommandLine|BurnListLoading|Capacity|korvex_batch)[.]?'
