#!/usr/bin/env bash
# Runs each workload of bench_evaluator (Release build with benchmarks) and the same
# program in Lua 5.4, interleaved over several rounds, and prints the median of our time,
# of Lua's and of their ratio. Lua is a benchmark peer only (scripts/setup.sh installs it).
# With CORVALA_TREE_EVALUATION=1 in the environment our side runs on the expression trees.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
command -v lua5.4 >/dev/null || { echo "lua5.4 is missing: run scripts/setup.sh" >&2; exit 1; }
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALA_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_evaluator >/dev/null

# name in the benchmark, name in Lua, unit, and the line's label when it is not Lua's name
workloads=(
    "BM_Fib fib ms"
    "BM_FibEarlyReturn fib_return ms"
    "BM_SumLocals sum_locals ms"
    "BM_SumGlobals sum_globals ms"
    # Our globals against Lua's locals: the cost of a dated global write over a register.
    "BM_SumGlobals sum_locals ms globals/locals"
    "BM_TabBuildSum tab ms"
    "BM_AddConstants add ns"
)
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for w in "${workloads[@]}"; do
    read -r ours theirs unit label <<<"$w"
    o=() l=() r=()
    for ((k = 0; k < rounds; ++k)); do
        a=$("$build/bench/bench_evaluator" --benchmark_filter="^$ours\$" --benchmark_format=csv \
            2>/dev/null | awk -F, -v n="$ours" '$1 ~ n { print $4 }')
        b=$(lua5.4 bench/lua/evaluator.lua "$theirs" | awk '{ print $2 }')
        o+=("$a") l+=("$b")
        r+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")
    done
    mo=$(printf '%s\n' "${o[@]}" | median)
    ml=$(printf '%s\n' "${l[@]}" | median)
    mr=$(printf '%s\n' "${r[@]}" | median)
    printf '%-18s ours %10.3f %s  Lua %10.3f %s  median ratio %.2f\n' "${label:-$theirs}" "$mo" "$unit" \
        "$ml" "$unit" "$mr"
done
