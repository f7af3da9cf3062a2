#!/usr/bin/env bash
# Runs bench_compiled (Release build with benchmarks) and the same programs in Lua 5.4,
# and prints, per program, our interpreter, our compiled form and Lua, in milliseconds,
# with the ratio of Lua to the compiled form; then the cost of one ODE curve sample.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v lua5.4 >/dev/null || { echo "lua5.4 is missing: run scripts/setup.sh" >&2; exit 1; }
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_compiled >/dev/null
# The CSV report wants the same counters in every run: the ODE run goes on its own.
csv=$("$build/bench/bench_compiled" --benchmark_format=csv --benchmark_filter='Fib|Sum' 2>/dev/null)
ode=$("$build/bench/bench_compiled" --benchmark_format=csv --benchmark_filter=Ode 2>/dev/null)
time_of() { awk -F, -v n="\"$1\"" '$1 == n { print $4 }' <<<"$csv"; }
for w in "Fib fib" "SumLocals sum_locals"; do
    read -r ours theirs <<<"$w"
    i=$(time_of "BM_${ours}Interpreted")
    c=$(time_of "BM_${ours}Compiled")
    l=$(lua5.4 bench/lua/evaluator.lua "$theirs" | awk '{ print $2 }')
    printf '%-12s interpreted %10.3f ms  compiled %10.3f ms  Lua %10.3f ms  Lua/compiled %.1f\n' \
        "$theirs" "$i" "$c" "$l" "$(awk -v a="$l" -v b="$c" 'BEGIN { print a / b }')"
done
awk -F, '$1 == "\"BM_OdeCurveSample\"" { printf "ode curve: %.1f ns per sample (1 kHz, 60 s)\n", $NF * 1e9 }' <<<"$ode"
