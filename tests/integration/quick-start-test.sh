#!/usr/bin/env bash
# The README's quick start, pasted as one block: quick-start-test.sh <source dir> <bin dir>.
# The block runs in a folder that looks like the source tree after the test command (its
# build/default/bin is this build's), and must end with status 0, leaving no process behind.
set -uo pipefail
source_dir=$1
bin=$2
work=$(mktemp -d)
# A block that failed half-way may have left its rig running: stop it by the id it printed.
cleanup() {
    local rig
    rig=$(sed -n 's/^export EI_RIG_PID=\([0-9]*\).*/\1/p' "${work}/out" 2>/dev/null | head -n 1)
    [ -z "${rig}" ] || kill "${rig}" 2>/dev/null
    rm -rf "${work}"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The first sh block after the heading "## Quick start across processes".
awk '/^## Quick start across processes/ { found = 1 }
     found && /^```sh$/ && !inside { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "${source_dir}/README.md" >"${work}/block.sh"
[ -s "${work}/block.sh" ] || fail "no quick start block in README.md"
lines=$(wc -l <"${work}/block.sh")
[ "${lines}" -le 15 ] || fail "the quick start has ${lines} lines, more than 15"

mkdir -p "${work}/tree/build/default"
ln -s "${bin}" "${work}/tree/build/default/bin"
ln -s "${source_dir}/programs" "${work}/tree/programs"
cd "${work}/tree" || exit 1
# As pasted: one shell reads the block line by line; errexit shows the first line that failed.
bash -e -x "${work}/block.sh" >"${work}/out" 2>&1
status=$?
cat "${work}/out"
[ "${status}" = 0 ] || fail "the quick start ended with status ${status}"
grep -q "LOR set-engine-state 4: done" "${work}/out" || fail "the request was not answered"
grep -q "ran as expected" "${work}/out" || fail "the demo's host did not run as expected"
rig=$(sed -n 's/^export EI_RIG_PID=\([0-9]*\).*/\1/p' "${work}/out" | head -n 1)
sim=$(sed -n 's/^export EI_SIM_PID=\([0-9]*\).*/\1/p' "${work}/out" | head -n 1)
deadline=$((SECONDS + 10))
while kill -0 "${rig}" 2>/dev/null || kill -0 "${sim}" 2>/dev/null; do
    [ "${SECONDS}" -lt "${deadline}" ] || fail "the rig (${rig}) or its ei-sim (${sim}) still runs"
    sleep 0.05
done
