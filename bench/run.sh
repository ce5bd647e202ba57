#!/usr/bin/env bash
# Configures and builds the bench preset, runs every benchmark program in paired repetitions, and
# prints the ratio table (bench/ratios.py).
#
#   bench/run.sh [--reps N] [--cpus N|LIST] [benchmark arguments...]
#
# Each repetition runs each group of a program once (--benchmark_repetitions=1): a group is ours
# with its peers and floors (the 56-byte throughputs, the 1 KiB ones, the round trips), so that
# they meet the same minute of a shared machine, and every ratio is taken within one repetition.
# The table gives each ratio's median over the repetitions, its range, and how many met the
# target. N is 15 unless given (fewer when exploring). Other arguments go to every program; a
# --benchmark_filter of the caller's replaces the groups (each program runs once a repetition,
# with that filter). The JSON results stay in build/bench/results/rep-NN/.
#
# Where the bus has its NATS transport (ei_bench_nats is built) and nats-server is installed, a
# server is started for the NATS benchmarks on a free loopback port (tests/support/nats-server.sh)
# and stopped when this script ends, however it ends; only that program is given its URL.
#
# --cpus confines the benchmark programs, their child processes and the server to N of the CPUs
# that this script may use (the first N of its affinity mask), or to a LIST as taskset reads it
# (2,3 or 4-7; a list has a comma or a dash); the build is not confined. results/run.txt records
# the CPUs allowed, the pinning, the load average before and after, the date and the commit, and
# the table prints them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

reps=15
cpus=""
arguments=()
filtered=false
while [ $# -gt 0 ]; do
    case $1 in
    --reps | --reps=*)
        if [ "$1" = --reps ]; then
            [ $# -ge 2 ] || { echo "run.sh: --reps needs a number" >&2; exit 2; }
            reps=$2
            shift
        else
            reps=${1#--reps=}
        fi
        if ! [[ $reps =~ ^[1-9][0-9]{0,3}$ ]]; then
            echo "run.sh: --reps wants a whole number from 1 to 9999, not '$reps'" >&2
            exit 2
        fi
        ;;
    --cpus | --cpus=*)
        if [ "$1" = --cpus ]; then
            [ $# -ge 2 ] || { echo "run.sh: --cpus needs a count or a list" >&2; exit 2; }
            cpus=$2
            shift
        else
            cpus=${1#--cpus=}
        fi
        if ! [[ $cpus =~ ^[1-9][0-9]{0,3}$ || $cpus =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]]; then
            echo "run.sh: --cpus wants a count (2) or a CPU list (2,3 or 4-7), not '$cpus'" >&2
            exit 2
        fi
        ;;
    --benchmark_filter=*)
        filtered=true
        arguments+=("$1")
        ;;
    *) arguments+=("$1") ;;
    esac
    shift
done

cmake --preset bench >/dev/null
# Every benchmark program of the build (a program added later is run too, as one group).
mapfile -t programs < <(cmake --build --preset bench --target help |
    grep -o 'ei_bench_[a-z_]*' | grep -vx ei_bench_common | sort -u)
if [ ${#programs[@]} -eq 0 ]; then
    echo "run.sh: the bench build lists no ei_bench_* programs" >&2
    exit 1
fi
cmake --build --preset bench --target "${programs[@]}" >&2

# The groups of a program, one regular expression a line; whatever no group names runs in one
# more group of its own. A program not listed here runs whole.
groups() {
    case $1 in
    ei_bench_bus)
        echo 'BM_Throughput_(Ours|ZmqPubSub|CvQueue)/8/'
        echo 'BM_Throughput_(Ours|ZmqPubSub|CvQueue)/250/'
        echo 'BM_RoundTrip_'
        echo 'BM_Scaling_'
        ;;
    ei_bench_nats)
        echo 'BM_Nats_Throughput_[A-Za-z]*/8/'
        echo 'BM_Nats_Throughput_[A-Za-z]*/250/'
        echo 'BM_Nats_RoundTrip_'
        echo 'BM_Nats_Notification_'
        ;;
    esac
}

results="$root/build/bench/results"
rm -rf "$results"
mkdir -p "$results"

# The CPUs the benchmarks may use: all of this script's, or those that --cpus names.
allowed=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
confine=()
pinning="none (the CPUs of the calling shell)"
if [ -n "$cpus" ]; then
    if [[ $cpus =~ ^[0-9]+$ ]]; then
        count=$(tr ',' '\n' <<<"$allowed" | wc -l)
        if [ "$cpus" -gt "$count" ]; then
            echo "run.sh: --cpus $cpus, but this shell may use only $count CPUs ($allowed)" >&2
            exit 2
        fi
        cpus=$(tr ',' '\n' <<<"$allowed" | head -n "$cpus" | paste -sd, -)
    fi
    confine=(taskset -c "$cpus")
    allowed=$("${confine[@]}" python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))') ||
        { echo "run.sh: taskset -c $cpus failed" >&2; exit 2; }
    pinning="taskset -c $cpus (the process; its threads float over these CPUs)"
fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit with local changes"
fi
{
    echo "cpus allowed: $(tr ',' '\n' <<<"$allowed" | wc -l) ($allowed) of $(getconf _NPROCESSORS_ONLN) online"
    echo "pinning: $pinning"
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit: $commit"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$results/run.txt"

run() {  # run PROGRAM OUTPUT FILTER [env arguments...]: one repetition's JSON into OUTPUT
    local program=$1 output=$2 filter=$3
    shift 3
    local selection=()
    if ! $filtered; then
        selection=("--benchmark_filter=$filter")
    fi
    "${confine[@]}" env "$@" "$root/build/bench/bin/$program" --benchmark_repetitions=1 \
        --benchmark_enable_random_interleaving=true --benchmark_format=json \
        "${selection[@]}" "${arguments[@]}" >"$output"
}

run_program() {  # run_program PROGRAM REPETITION_DIR [env arguments...]: its groups, in turn
    local program=$1 dir=$2
    shift 2
    local named=() index=0 group
    mapfile -t named < <(groups "$program")
    for group in "${named[@]}"; do
        index=$((index + 1))
        run "$program" "$dir/$program-$index.json" "$group" "$@"
        if $filtered; then
            return
        fi
    done
    local rest=.
    if [ ${#named[@]} -gt 0 ]; then
        rest="-$(IFS='|'; echo "${named[*]}")"
    fi
    run "$program" "$dir/$program-rest.json" "$rest" "$@"
}

nats_url=""
if ! printf '%s\n' "${programs[@]}" | grep -qx ei_bench_nats; then
    echo "this build has no NATS transport (libnats-dev): the NATS benchmarks are left out" >&2
elif ! command -v nats-server >/dev/null; then
    echo "nats-server is not installed (Debian: nats-server): the NATS benchmarks are left out" >&2
else
    server="$root/build/bench/nats-server"
    trap '"$root/tests/support/nats-server.sh" stop "$server" >&2' EXIT
    "${confine[@]}" "$root/tests/support/nats-server.sh" start "$server" \
        -c "$root/tests/support/test-server.conf" >&2
    nats_url=$(cat "$server/url")
fi

for ((rep = 1; rep <= reps; ++rep)); do
    dir=$(printf '%s/rep-%02d' "$results" "$rep")
    mkdir -p "$dir"
    for program in "${programs[@]}"; do
        echo "repetition $rep of $reps: $program" >&2
        if [ "$program" = ei_bench_nats ]; then
            [ -n "$nats_url" ] || continue
            run_program "$program" "$dir" "ZIN_BUS_URL=$nats_url"
        else
            # The in-process programs never see a server, whatever the caller's environment says.
            run_program "$program" "$dir" -u ZIN_BUS_URL
        fi
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/run.txt"
python3 "$root/bench/ratios.py" "$results"
