#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs each for a
# bounded time on a copy of its seed corpus. Crashing inputs land in the build directory.
#   FUZZ_TIME   the fuzzing budget in seconds (default 60): the seven targets share about
#               2.6 times it, side by side, none longer than FUZZ_TIME (scanner 80%,
#               parser 60%, long parser texts 40%, MIDI reader, patch scripts with the
#               command line, WAV input and OSC datagrams 20% each)
#   MIDI_FUZZ_TIME  seconds to run the MIDI file reader
#   OSC_FUZZ_TIME   seconds to run the OSC datagram reader
#   FUZZ_BUILD  build directory (default build/fuzz)
#   FUZZ_PREBUILT  a build tree configured with -DCORVALA_FUZZ=ON whose targets are
#               already built: nothing is configured or built here
set -euo pipefail
cd "$(dirname "$0")/.."

TIME="${FUZZ_TIME:-60}"
BUILD="${FUZZ_BUILD:-build/fuzz}"
command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed" >&2; exit 1; }

if [ -n "${FUZZ_PREBUILT:-}" ]; then
  BIN="$FUZZ_PREBUILT/fuzz"
  BUILD="$FUZZ_PREBUILT"
else
  cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$BUILD" -j "${FUZZ_JOBS:-$(nproc)}" --target scanner_fuzz parser_fuzz midi_fuzz \
    script_fuzz wav_fuzz parser_long_fuzz osc_fuzz
  BIN="$BUILD"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# run_target NAME SECONDS [libFuzzer options...]: NAME_fuzz on a copy of fuzz/corpus/NAME,
# its output kept in $work/NAME.log.
run_target() {
  local name="$1" seconds="$2"
  shift 2
  mkdir -p "$work/$name"
  cp fuzz/corpus/"$name"/* "$work/$name"/
  "$BIN/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -artifact_prefix="$BUILD"/ "$@" "$work/$name" >"$work/$name.log" 2>&1
}

# The targets are independent: they run side by side, each on one core, and every one
# must end clean. A failing target's whole log is shown, else its closing figures.
names=(scanner parser parser_long midi script wav osc)
pids=()
# share PERCENT: that part of the budget, at least a second.
share() { local s=$(( TIME * $1 / 100 )); echo $(( s > 0 ? s : 1 )); }
# Most of a text target's run went to the fuzzer's own search of its rare-features list;
# a lower threshold keeps that list short (scanner about 3x the runs per second, parser 2x).
RARE=-entropic_feature_frequency_threshold=16
run_target scanner "$(share 80)" -dict=fuzz/scanner.dict "$RARE" & pids+=($!)
run_target parser "$(share 60)" -dict=fuzz/scanner.dict "$RARE" & pids+=($!)
# Nesting past the parser's depth limit takes tens of kilobytes of text.
run_target parser_long "$(share 40)" -dict=fuzz/scanner.dict "$RARE" -max_len=65536 & pids+=($!)
run_target midi "${MIDI_FUZZ_TIME:-$(share 20)}" & pids+=($!)
run_target script "$(share 20)" & pids+=($!)
run_target wav "$(share 20)" & pids+=($!)
run_target osc "${OSC_FUZZ_TIME:-$(share 20)}" & pids+=($!)
status=0
for i in "${!pids[@]}"; do
  echo "---- fuzz: ${names[$i]}"
  if wait "${pids[$i]}"; then
    tail -n 3 "$work/${names[$i]}.log"
  else
    status=1
    cat "$work/${names[$i]}.log"
    echo "fuzz: ${names[$i]} failed" >&2
  fi
done
exit "$status"
