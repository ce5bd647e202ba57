#!/usr/bin/env bash
# Configures and builds the bench preset, runs every benchmark (5 repetitions, medians), and
# prints the ratio table. Extra arguments go to both benchmark programs, e.g.
# --benchmark_filter=RoundTrip. The JSON results stay in build/bench/results/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target ei_bench_decode ei_bench_bus >&2
results="$root/build/bench/results"
mkdir -p "$results"
for program in ei_bench_decode ei_bench_bus; do
    echo "running $program" >&2
    "$root/build/bench/bin/$program" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
        --benchmark_format=json "$@" \
        >"$results/$program.json"
done
python3 "$root/bench/ratios.py" "$results/ei_bench_decode.json" "$results/ei_bench_bus.json"
