#!/usr/bin/env bash
# examples/remote-host against ei-sim in a rig of its own (ei-rig: a real nats-server):
#   remote-host-test.sh <bin dir> <remote host program> <model>
# The host must hear its requests answered, wait for a republication, and hear it after SIGUSR1.
set -uo pipefail
bin=$1
host=$2
model=$3
work=$(mktemp -d)
rig=""
cleanup() {
    [ -z "${rig}" ] || kill "${rig}" 2>/dev/null
    rm -rf "${work}"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

lines=$("${bin}/ei-rig" --background) || fail "the rig did not start"
eval "${lines}"
rig=${EI_RIG_PID}

"${host}" "${model}" 10 >"${work}/out" 2>"${work}/err" &
pid=$!
deadline=$((SECONDS + 15))
until grep -q "waiting for the module's items" "${work}/err"; do
    kill -0 "${pid}" 2>/dev/null || fail "the host ended early: $(cat "${work}/out" "${work}/err")"
    [ "${SECONDS}" -lt "${deadline}" ] || fail "the host did not get to its wait: $(cat "${work}/err")"
    sleep 0.05
done
kill -USR1 "${EI_SIM_PID}"
wait "${pid}"
status=$?
cat "${work}/out"
[ "${status}" = 0 ] || fail "the host ended with ${status}: $(cat "${work}/err")"
for line in "state 5" "item engine/boiler setpoint 85" "item engine/boiler temperature 20 21" \
            "heard the module"; do
    grep -qx "${line}" "${work}/out" || fail "the host did not print '${line}'"
done

# Without ZIN_BUS_URL it says so, rather than waiting on an in-process bus without the module.
ZIN_BUS_URL= "${host}" "${model}" >/dev/null 2>"${work}/err"
status=$?
[ "${status}" = 2 ] || fail "without ZIN_BUS_URL the exit status is ${status}, not 2"
grep -q "set ZIN_BUS_URL" "${work}/err" || fail "without ZIN_BUS_URL: $(cat "${work}/err")"
