#!/usr/bin/env bash
# ei-rig as a person uses it: rig-test.sh <bin dir> <case>. Each case fails with a message.
#   background  eval "$(ei-rig --background)", a request through the rig's bus, kill $EI_RIG_PID
#   foreground  ei-rig in the foreground, stopped by SIGINT as Ctrl-C would
#   no-server   a nats-server program that is not there: exit 1, said on standard error
set -uo pipefail
bin=$1
case_name=$2
export PATH="${bin}:${PATH}"
work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# gone <pid...> within 10 s, polled: every process has ended.
gone() {
    local deadline=$((SECONDS + 10)) pid
    for pid in "$@"; do
        while kill -0 "${pid}" 2>/dev/null; do
            [ "${SECONDS}" -lt "${deadline}" ] || fail "process ${pid} still runs"
            sleep 0.05
        done
    done
}
# The server that a rig started: its ports file in the rig's folder is named by its process id.
server_of() {
    local file
    file=$(ls "$1"/*.ports 2>/dev/null) || return 1
    file=${file##*_}
    echo "${file%.ports}"
}

case "${case_name}" in
background)
    lines=$(ei-rig --background) || fail "ei-rig --background failed"
    eval "${lines}"
    [[ "${ZIN_BUS_URL}" =~ ^nats://127\.0\.0\.1:[0-9]+$ ]] || fail "no URL in: ${lines}"
    folder=$(sed -n 's/^# ei-rig: ei-sim and nats-server write to //p' <<<"${lines}")
    [ -d "${folder}" ] || fail "no rig folder in: ${lines}"
    nats=$(server_of "${folder}") || fail "no nats-server of the rig"
    out=$(ei-bus call LOR set-engine-state 4 2>&1) || fail "the request through the rig failed: ${out}"
    [ "${out}" = "LOR set-engine-state 4: done" ] || fail "unexpected answer: ${out}"
    kill -USR1 "${EI_SIM_PID}" || fail "ei-sim ${EI_SIM_PID} is not there"
    kill "${EI_RIG_PID}"
    gone "${EI_RIG_PID}" "${EI_SIM_PID}" ${nats}
    [ ! -e "${folder}" ] || fail "the rig left its folder ${folder}"
    ;;
foreground)
    # A script's background job ignores SIGINT; the rig's Ctrl-C is tested with it restored.
    env --default-signal=INT ei-rig >"${work}/out" 2>"${work}/err" &
    rig=$!
    deadline=$((SECONDS + 20))
    until grep -q '^export EI_RIG_PID=' "${work}/out"; do
        kill -0 "${rig}" 2>/dev/null || fail "ei-rig ended: $(cat "${work}/err")"
        [ "${SECONDS}" -lt "${deadline}" ] || fail "ei-rig not ready: $(cat "${work}/err")"
        sleep 0.05
    done
    . "${work}/out"
    [ "${EI_RIG_PID}" = "${rig}" ] || fail "EI_RIG_PID ${EI_RIG_PID} is not the rig ${rig}"
    grep -q '^ei-sim: serving 300 (LOR' "${work}/err" || fail "ei-sim's output is not shown: $(cat "${work}/err")"
    kill -INT "${rig}"
    wait "${rig}"
    status=$?
    [ "${status}" = 0 ] || fail "exit status ${status} after SIGINT"
    gone "${EI_SIM_PID}"
    grep -q '^ei-rig: stopped by SIGINT' "${work}/err" || fail "no stop line: $(cat "${work}/err")"
    ;;
no-server)
    ei-rig --nats-server "${work}/no-such-server" >"${work}/out" 2>"${work}/err"
    status=$?
    [ "${status}" = 1 ] || fail "exit status ${status}, not 1"
    grep -q "no nats-server program '${work}/no-such-server'" "${work}/err" || fail "message: $(cat "${work}/err")"
    [ ! -s "${work}/out" ] || fail "printed a URL without a rig: $(cat "${work}/out")"
    ;;
*) fail "unknown case ${case_name}" ;;
esac
