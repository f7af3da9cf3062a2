#!/usr/bin/env bash
# Builds the scanner and parser fuzz targets with clang in their own build directory and
# runs each for a bounded time on a copy of its seed corpus. Crashing inputs land in the
# build directory.
#   FUZZ_TIME   seconds to run each target (default 60)
#   FUZZ_BUILD  build directory (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

TIME="${FUZZ_TIME:-60}"
BUILD="${FUZZ_BUILD:-build/fuzz}"
command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ is needed" >&2; exit 1; }

cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "${FUZZ_JOBS:-4}" --target scanner_fuzz parser_fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work"/scanner "$work"/parser
cp fuzz/corpus/scanner/* "$work"/scanner/
cp fuzz/corpus/parser/* "$work"/parser/

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$BUILD"/scanner_fuzz -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -dict=fuzz/scanner.dict -artifact_prefix="$BUILD"/ "$work"/scanner
"$BUILD"/parser_fuzz -max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -dict=fuzz/scanner.dict -artifact_prefix="$BUILD"/parser- "$work"/parser
