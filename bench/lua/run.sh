#!/usr/bin/env bash
# Runs bench_collections (Release build with benchmarks) and the same workloads in Lua 5.4,
# and prints each ratio of our time to Lua's. Lua is a benchmark peer only: it is installed
# here, when missing, and nowhere else.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v lua5.4 >/dev/null; then
    apt-get install -y lua5.4 >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y lua5.4 >/dev/null; }
fi
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target bench_collections >/dev/null
ours=$("$build/bench/bench_collections" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_min"?,|_median"?,/ { gsub(/"/, "", $1); print $1, $3 }')
theirs=$(lua5.4 bench/lua/collections.lua 5)
sort_ours=$(awk '/BM_SortInts_median/ { print $2 }' <<<"$ours")
map_ours=$(awk '/BM_MapScoreFunction_median/ { print $2 }' <<<"$ours")
sort_lua=$(awk '/^sort/ { print $2 }' <<<"$theirs")
map_lua=$(awk '/^map/ { print $2 }' <<<"$theirs")
awk -v a="$sort_ours" -v b="$sort_lua" 'BEGIN { printf "@sort 1e6 Ints: %.1f ms, Lua %.1f ms, ratio %.2f\n", a, b, a / b }'
awk -v a="$map_ours" -v b="$map_lua" 'BEGIN { printf "@map 1e6 elements: %.1f ms, Lua %.1f ms, ratio %.2f\n", a, b, a / b }'
