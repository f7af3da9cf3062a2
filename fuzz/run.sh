#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs each for a
# bounded time on a copy of its seed corpus. Crashing inputs land in the build directory.
#   FUZZ_TIME   seconds to run the scanner and the parser (default 60 each); the MIDI
#               reader gets a third
#   MIDI_FUZZ_TIME  seconds to run the MIDI file reader
#   FUZZ_BUILD  build directory (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

TIME="${FUZZ_TIME:-60}"
BUILD="${FUZZ_BUILD:-build/fuzz}"
command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed" >&2; exit 1; }

cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "${FUZZ_JOBS:-4}" --target scanner_fuzz parser_fuzz midi_fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# run_target NAME SECONDS [libFuzzer options...]: NAME_fuzz on a copy of fuzz/corpus/NAME.
run_target() {
  local name="$1" seconds="$2"
  shift 2
  mkdir -p "$work/$name"
  cp fuzz/corpus/"$name"/* "$work/$name"/
  "$BUILD/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -artifact_prefix="$BUILD"/ "$@" "$work/$name"
}

run_target scanner "$TIME" -dict=fuzz/scanner.dict
run_target parser "$TIME" -dict=fuzz/scanner.dict
run_target midi "${MIDI_FUZZ_TIME:-$(( (TIME + 2) / 3 ))}"
