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

number() { [[ $1 =~ ^[1-9][0-9]{0,2}$ ]] || usage; }

[ $# -ge 2 ] || usage
case $1 in
up)
    number "$2"
    count=$2
    for n in $(seq 1 250); do
        # Claiming the bridge's name is the lock: it fails where another run has it.
        if ip link add "eib$n" type bridge 2>/dev/null; then
            break
        fi
        [ "$n" -lt 250 ] || { echo "$0: no free network number" >&2; exit 1; }
    done
    trap '"$0" down "$n" "$count" >/dev/null 2>&1' ERR
    ip addr add "10.77.$n.1/24" dev "eib$n"
    ip link set "eib$n" up
    for k in $(seq 1 "$count"); do
        ns=ei-$n-$k
        ip netns add "$ns"
        ip link add "eiv$n-$k" type veth peer name eth0 netns "$ns"
        ip link set "eiv$n-$k" master "eib$n" up
        ip -n "$ns" addr add "10.77.$n.$((10 + k))/24" dev eth0
        ip -n "$ns" link set eth0 up
        ip -n "$ns" link set lo up
    done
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
