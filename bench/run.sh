#!/usr/bin/env bash
# Configures and builds the bench preset, runs every benchmark (5 repetitions, medians), and
# prints the ratio table. Extra arguments go to every benchmark program, e.g.
# --benchmark_filter=RoundTrip. The JSON results stay in build/bench/results/.
#
# Where the bus has its NATS transport (ei_bench_nats is built) and nats-server is installed, a
# server is started for the NATS benchmarks on a free loopback port (tests/nats/nats-server.sh)
# and stopped when this script ends, however it ends; only that program is given its URL.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset bench >/dev/null
programs=(ei_bench_decode ei_bench_bus)
if grep -q '^EI_WITH_NATS:BOOL=ON' "$root/build/bench/CMakeCache.txt"; then
    programs+=(ei_bench_nats)
fi
cmake --build --preset bench --target "${programs[@]}" >&2
results="$root/build/bench/results"
mkdir -p "$results"
rm -f "$results/ei_bench_nats.json"
run() {  # run PROGRAM [env arguments...]: the benchmark's JSON into the results
    local program=$1
    shift
    echo "running $program" >&2
    env "$@" "$root/build/bench/bin/$program" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
        --benchmark_format=json "${arguments[@]}" \
        >"$results/$program.json"
}
arguments=("$@")
# The in-process programs never see a server, whatever the caller's environment says.
for program in ei_bench_decode ei_bench_bus; do
    run "$program" -u ZIN_BUS_URL
done

nats=()
if [ "${#programs[@]}" -lt 3 ]; then
    echo "this build has no NATS transport (libnats-dev): the NATS benchmarks are left out" >&2
elif ! command -v nats-server >/dev/null; then
    echo "nats-server is not installed (Debian: nats-server): the NATS benchmarks are left out" >&2
else
    server="$root/build/bench/nats-server"
    trap '"$root/tests/nats/nats-server.sh" stop "$server" >&2' EXIT
    "$root/tests/nats/nats-server.sh" start "$server" -c "$root/tests/nats/test-server.conf" >&2
    run ei_bench_nats "ZIN_BUS_URL=$(cat "$server/url")"
    nats=("$results/ei_bench_nats.json")
fi
python3 "$root/bench/ratios.py" "$results/ei_bench_decode.json" "$results/ei_bench_bus.json" \
    "${nats[@]}"
