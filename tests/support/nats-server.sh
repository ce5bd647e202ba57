#!/usr/bin/env bash
# Starts and stops the nats-server processes that the cross-process tests talk to, always on a
# free loopback port that the server picks itself (no race for a port between test runs).
#
#   nats-server.sh start DIR [nats-server options...]   start one in DIR, wait until it serves
#   nats-server.sh stop DIR                             stop the one in DIR, wait until it is gone
#
# Once started, DIR/url holds its client URL and, when it is in a cluster, DIR/route its route
# URL, for the tests and for servers that join it. Every wait is bounded (10 s).
#
# With EI_NATS_NETNS and EI_NATS_ADDRESS set, the server runs in that network namespace (one
# that the test made, netns.sh) and listens on that address of it instead of loopback.
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [nats-server options...] | stop DIR" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action=$1
dir=$2
shift 2

wait_for() {  # wait_for <seconds> <test command...>: true once the test holds, false at the bound
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

ports_file() { compgen -G "$dir/ports/*.ports" | head -1; }
has_ports() { [ -n "$(ports_file)" ] && grep -q '"nats"' "$(ports_file)"; }
# A zombie counts as gone: where nothing reaps orphans, an ended server stays one.
is_gone() { ! kill -0 "$1" 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

case $action in
start)
    command -v nats-server >/dev/null || { echo "$0: nats-server is not installed" >&2; exit 1; }
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        echo "$0: a server already runs in $dir (pid $(cat "$dir/pid"))" >&2
        exit 1
    fi
    rm -rf "$dir/ports" "$dir/url" "$dir/route" "$dir/pid" "$dir/stderr"
    mkdir -p "$dir/ports"
    # Loopback only (or the test's own namespace), and a port of the server's choosing unless
    # the options name one.
    in_namespace=()
    address=127.0.0.1
    if [ -n "${EI_NATS_NETNS:-}" ]; then
        in_namespace=(ip netns exec "$EI_NATS_NETNS")
        address=${EI_NATS_ADDRESS:?EI_NATS_ADDRESS names the address in $EI_NATS_NETNS}
    fi
    "${in_namespace[@]}" nats-server -a "$address" -p -1 "$@" --ports_file_dir "$dir/ports" \
        -l "$dir/log" </dev/null >"$dir/stderr" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    # A server that cannot start (a bad configuration, say) ends at once: no need to wait.
    served_or_ended() { has_ports || is_gone "$pid"; }
    if ! wait_for 10 served_or_ended || ! has_ports; then
        echo "$0: nats-server in $dir did not start within 10 s; its log:" >&2
        tail -20 "$dir/stderr" "$dir/log" >&2 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    ports=$(cat "$(ports_file)")
    url=$(sed -n 's/.*"nats":\["\([^"]*\)".*/\1/p' <<<"$ports")
    echo "$url" >"$dir/url"
    route=$(sed -n 's/.*"cluster":\["\([^"]*\)".*/\1/p' <<<"$ports")
    [ -z "$route" ] || echo "$route" >"$dir/route"
    echo "nats-server $pid serves $url${route:+ (routes at $route)}"
    ;;
stop)
    [ -f "$dir/pid" ] || exit 0
    pid=$(cat "$dir/pid")
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_for 10 is_gone "$pid"; then
        echo "$0: nats-server $pid ignored SIGTERM for 10 s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        wait_for 10 is_gone "$pid" || true
    fi
    rm -f "$dir/pid" "$dir/url" "$dir/route"
    ;;
*)
    usage
    ;;
esac
