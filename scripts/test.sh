#!/usr/bin/env bash
# Sets up, builds and runs every test. With CORVALA_SANITIZE=ON (the CI default) the
# tests are built with AddressSanitizer and UndefinedBehaviorSanitizer and any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
# The layers first: an include that goes up a layer unlisted fails before anything builds.
bash scripts/check-layers.sh

SAN="${CORVALA_SANITIZE:-ON}"
FUZZ_TIME="${CORVALA_FUZZ_TIME:-30}"
# A machine with ccache rebuilds from its cache; a clean one (CI) compiles everything once
# and parses the standard headers once per program instead (CORVALA_PCH=ON|OFF forces).
PCH="${CORVALA_PCH:-}"
if [ -z "$PCH" ]; then
  if command -v ccache >/dev/null 2>&1; then PCH=OFF; else PCH=ON; fi
fi
LAUNCHER=()
if [ "$PCH" = OFF ] && command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# With the sanitizers and the fuzzing on and clang at hand, one clang tree holds the tests
# and the fuzz targets: the library is compiled once for both. -O1 -g1 keeps the
# sanitizer reports readable and the tests and fuzzers quick.
SHARED_FUZZ=OFF
EXTRA=()
if [ "$SAN" = ON ] && [ "$FUZZ_TIME" != 0 ] && command -v clang++ >/dev/null 2>&1; then
  SHARED_FUZZ=ON
  EXTRA=(-DCMAKE_CXX_COMPILER=clang++ -DCORVALA_FUZZ=ON "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
fi
BUILD="${BUILD_DIR:-build/test-$( [ "$SHARED_FUZZ" = ON ] && echo san-fuzz || { [ "$SAN" = ON ] && echo san || echo plain; } )}"
# Both trees compile the library in batches (CORVALA_UNITY): about 28% less compile time.
# It is on here whatever the machine, so that a private name clashing across the units of
# one batch fails on a developer's run of this script as it would in CI.
cmake --log-level=WARNING -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALA_UNITY=ON \
  -DCORVALA_SANITIZE="$SAN" -DCORVALA_BENCH=OFF -DCORVALA_PCH="$PCH" "${EXTRA[@]}" "${LAUNCHER[@]}"

# The threaded tests (host layer, CPU domains, reporting, several objects on several
# threads) are also built with ThreadSanitizer and must run clean (CORVALA_TSAN=OFF skips).
# That tree builds beside the main one at a lower priority: it takes the cores that the
# main build's last links, the tests and the fuzzing leave idle, and yields the others.
TSAN="${CORVALA_TSAN:-ON}"
TSAN_PID=""
if [ "$TSAN" != OFF ]; then
  TSAN_BUILD="${BUILD_DIR:-build}/tsan"
  # clang compiles this tree in about a third of the time gcc takes with its precompiled
  # headers, and at -O1 the threaded tests run quicker under the race detector.
  TSAN_EXTRA=()
  if command -v clang++ >/dev/null 2>&1; then
    TSAN_EXTRA=(-DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
  fi
  cmake --log-level=WARNING -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALA_TSAN=ON \
    -DCORVALA_UNITY=ON -DCORVALA_BENCH=OFF -DCORVALA_PCH="$PCH" "${TSAN_EXTRA[@]}" "${LAUNCHER[@]}"
  TSAN_LOG="$TSAN_BUILD/build.log"
  # In a session of its own, so that a failing step below stops the whole build with it.
  setsid nice -n 10 cmake --build "$TSAN_BUILD" --target test_threads >"$TSAN_LOG" 2>&1 &
  TSAN_PID=$!
  trap '[ -z "$TSAN_PID" ] || kill -- "-$TSAN_PID" 2>/dev/null || true' EXIT
fi

# The build's step lines (one a unit, about 600) go to a log: a clean build shows its last
# line, a failing one or one with a warning the whole log.
BUILD_LOG="$BUILD/build.log"
if ! cmake --build "$BUILD" >"$BUILD_LOG" 2>&1; then
  cat "$BUILD_LOG"
  echo "test: the build failed" >&2
  exit 1
fi
if grep -q 'warning:' "$BUILD_LOG"; then cat "$BUILD_LOG"; else tail -n 1 "$BUILD_LOG"; fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
# A passing test prints its results alone; a failing program runs again with everything
# its tests print.
if ! ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"; then
  CORVALA_TEST_VERBOSE=1 ctest --test-dir "$BUILD" --rerun-failed --output-on-failure
  exit 1
fi

# The scanner, the parser (short and long texts), the MIDI file reader, the patch-script
# reader with the command line, the WAV input and the OSC datagram reader are also fuzzed
# for a bounded time: the seven share about 2.6 times CORVALA_FUZZ_TIME seconds, side by
# side (fuzz/run.sh; 0 to skip).
if [ "$FUZZ_TIME" != 0 ]; then
  if [ "$SHARED_FUZZ" = ON ]; then
    FUZZ_TIME="$FUZZ_TIME" FUZZ_PREBUILT="$BUILD" bash fuzz/run.sh
  else
    FUZZ_TIME="$FUZZ_TIME" FUZZ_BUILD="${BUILD_DIR:-build}/fuzz" bash fuzz/run.sh
  fi
fi

if [ -n "$TSAN_PID" ]; then
  if ! wait "$TSAN_PID"; then
    TSAN_PID=""
    cat "$TSAN_LOG"
    echo "test: the ThreadSanitizer build failed" >&2
    exit 1
  fi
  TSAN_PID=""
  tail -n 1 "$TSAN_LOG"
  TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1" "$TSAN_BUILD/tests/test_threads" \
    --gtest_brief=1
fi
