#!/usr/bin/env bash
# Runs a command inside a fresh wine session: wine-session.sh <command> [args]
#
# A new wine prefix in a temporary folder, so no run depends on an earlier one; one wine server
# kept up for the whole command, so each Windows program does not pay for a server start (and the
# first does not hang on it); a do-nothing crash debugger, so a crashing program ends instead of
# waiting in wine's debugger. The server and the prefix are gone afterwards, however it ends.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: wine-session.sh <command> [args]" >&2; exit 2; }

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ei-wine.XXXXXX")
export WINEPREFIX
# -all keeps the output readable; err+module still names a DLL that is missing.
export WINEDEBUG=${WINEDEBUG:--all,err+module}
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "${WINEPREFIX}"
}
trap cleanup EXIT

wineserver -p
# Making a prefix is chatty; its messages matter only when it fails.
wineboot -i >"${WINEPREFIX}/wineboot.log" 2>&1 || { cat "${WINEPREFIX}/wineboot.log"; exit 1; }
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
wine reg add "${aedebug}" /v Debugger /t REG_SZ /d 'cmd /c exit' /f >/dev/null
wine reg add "${aedebug}" /v Auto /t REG_SZ /d 1 /f >/dev/null

"$@"
