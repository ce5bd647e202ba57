#!/usr/bin/env bash
# Runs the CTest suite of a Windows cross build under wine, in a fresh wine session:
#   wine-ctest.sh <build dir> [ctest args]
set -euo pipefail
build=${1:?usage: wine-ctest.sh <build dir> [ctest args]}
shift
exec "$(dirname "$0")/wine-session.sh" \
    ctest --test-dir "${build}" --timeout 120 --output-on-failure -j "$(nproc)" "$@"
