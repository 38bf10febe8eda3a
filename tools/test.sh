#!/usr/bin/env bash
# Installs what the build needs, builds from scratch and runs every test;
# then rebuilds the engine layers under AddressSanitizer and runs their tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
export QT_QPA_PLATFORM=offscreen

rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j2 --timeout 600

# Lifetimes and reference counts of the COM, platform and media layers, and
# every picture path (odd sizes, rotation) of the filters and the encoder;
# undefined behaviour in the same layers stops the run (UBSan).
rm -rf build-asan
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_BUILD_GUI=OFF \
  -DVELORIN_SANITIZE=address,undefined
cmake --build build-asan -j"$(nproc)" --target test_com test_platform test_media test_media_ffmpeg rmsp qtalt \
  dravik test_dravik_engine test_brantel
for t in test_com test_platform test_media test_media_ffmpeg test_dravik_engine test_brantel; do
  VELORIN_BIN="$PWD/build-asan/bin" ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-asan/bin/$t --gtest_brief=1
done

# The encoder filter's queue and threads under ThreadSanitizer, and the
# decoders' pictures handed to it by reference (Graph: real decoders, runs
# stopped with pictures queued, rates that drop pictures).
rm -rf build-tsan
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_BUILD_GUI=OFF -DVELORIN_SANITIZE=thread
cmake --build build-tsan -j"$(nproc)" --target dravik test_dravik
(cd build-tsan && TSAN_OPTIONS="report_signal_unsafe=0 halt_on_error=1 suppressions=$PWD/../tools/tsan.supp" \
  VELORIN_BIN="$PWD/bin" \
  bin/test_dravik --gtest_filter='Filter.*:Graph.ManyRunsStoppedAtRandomMoments:Graph.FlashesAndBeepsStayTogetherAtEveryRate' \
  --gtest_brief=1)

# Every fuzz target (settings files, profile store, media through the graph
# library) for a fixed number of executions with a fixed seed, under clang
# with AddressSanitizer and UBSan; ctest above already replayed
# fuzz/regressions/ without clang. Long campaigns: tools/fuzz.sh SECONDS.
rm -rf build-fuzz
FUZZ_BUILD_JOBS="$(nproc)" bash tools/fuzz.sh --smoke
