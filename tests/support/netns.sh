#!/usr/bin/env bash
# Test hosts of the cluster tests' own: network namespaces on a bridge of their own, each with one
# address, and links that nftables cuts. Needs root, iproute2 and nftables; only the addresses
# made here are ever used (10.77.N.0/24, N claimed by the bridge "eibN" so that runs at once never
# share a network).
#
#   netns.sh up COUNT       make COUNT hosts; prints N, the network's number
#   netns.sh cut N K        drop every packet to and from host K (1..COUNT) of network N
#   netns.sh down N COUNT   remove the hosts and the bridge of network N
#
# Host K of network N is the namespace "ei-N-K" at 10.77.N.(10+K); this machine is 10.77.N.1.
set -euo pipefail

usage() {
    echo "usage: $0 up COUNT | cut N K | down N COUNT" >&2
    exit 2
}

# A network's number or a host's: 1 to 250 (host K's address is 10 + K).
number() { [[ $1 =~ ^[1-9][0-9]{0,2}$ ]] && [ "$1" -le 250 ] || usage; }
# Said on standard output, where the tests read it, as well as the exit status.
fail() {
    echo "$0: $*"
    exit 1
}

[ $# -ge 2 ] || usage
case $1 in
up)
    number "$2"
    [ "$2" -le 245 ] || usage
    count=$2
    n=0
    for candidate in $(seq 1 250); do
        # A network that this machine routes already is never shadowed.
        [ -z "$(ip -4 route show "10.77.$candidate.0/24" 2>/dev/null)" ] || continue
        # Claiming the bridge's name is the lock: it fails where another run has it.
        if error=$(ip link add "eib$candidate" type bridge 2>&1); then
            n=$candidate
            break
        fi
        ip link show "eib$candidate" >/dev/null 2>&1 || fail "cannot make a bridge: $error"
    done
    [ "$n" -gt 0 ] || fail "no free network number"
    # Whatever ends the set-up half way (a failure, a signal) leaves nothing behind.
    trap '"$0" down "$n" "$count" >/dev/null 2>&1' EXIT
    trap 'exit 1' INT TERM
    run() { "$@" 2>&1 || fail "$* failed"; }
    run ip addr add "10.77.$n.1/24" dev "eib$n"
    run ip link set "eib$n" up
    for k in $(seq 1 "$count"); do
        ns=ei-$n-$k
        run ip netns add "$ns"
        run ip link add "eiv$n-$k" type veth peer name eth0 netns "$ns"
        run ip link set "eiv$n-$k" master "eib$n" up
        run ip -n "$ns" addr add "10.77.$n.$((10 + k))/24" dev eth0
        run ip -n "$ns" link set eth0 up
        run ip -n "$ns" link set lo up
    done
    trap - EXIT INT TERM
    echo "$n"
    ;;
cut)
    [ $# -eq 3 ] || usage
    number "$2"
    number "$3"
    ns=ei-$2-$3
    ip netns exec "$ns" nft -f - <<'EOF'
table inet ei_cut {
    chain input { type filter hook input priority 0; policy drop; iif lo accept; }
    chain output { type filter hook output priority 0; policy drop; oif lo accept; }
}
EOF
    ;;
down)
    [ $# -eq 3 ] || usage
    number "$2"
    number "$3"
    for k in $(seq 1 "$3"); do
        ip netns del "ei-$2-$k" 2>/dev/null || true
        ip link del "eiv$2-$k" 2>/dev/null || true
    done
    ip link del "eib$2" 2>/dev/null || true
    ;;
*)
    usage
    ;;
esac
