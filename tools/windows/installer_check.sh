#!/usr/bin/env bash
# Installs, upgrades and uninstalls the Windows setup silently (/S) under wine in a private prefix
# and checks what the shop is promised: the program under Program Files\KaOrvalis, the
# configuration in %ProgramData%\KaOrvalis written on the first install only (an access list that
# leaves others out), kept through an upgrade and an uninstall, and the program's entry in the
# system's list of programs while it is installed. Exits 0 when every check holds.
#   tools/windows/installer_check.sh <setup.exe> <work-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${KAORVALIS_INSTALLER_XVFB:-}" ]; then
    KAORVALIS_INSTALLER_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
SETUP=$(realpath "$1")
WORK=$(realpath -m "$2")
export WINEPREFIX=$WORK/wine-installer WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WORK"
PROGRAM="$WINEPREFIX/drive_c/Program Files/KaOrvalis"
CONF="$WINEPREFIX/drive_c/ProgramData/KaOrvalis/kaorvalis.conf"
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KaOrvalis'
# shellcheck source=tools/windows/check.sh
source "$HERE/check.sh"
registered() { wine reg query "$KEY" /v DisplayVersion >/dev/null 2>&1; }
run_wine() { wine "$@"; wineserver -w; }

run_wine "$SETUP" /S
check "the program is installed" test -f "$PROGRAM/kaorvalis.exe"
check "the configuration is written on the first install" test -f "$CONF"
check "the configuration is not readable by others" test "$(($(stat -c '%#a' "$CONF") & 07))" -eq 0
check "the uninstaller is registered" registered

printf 'token = shop-token\n' >>"$CONF"
before=$(sha256sum <"$CONF")
run_wine "$SETUP" /S
check "an upgrade keeps the configuration" test "$(sha256sum <"$CONF")" = "$before"

run_wine "$PROGRAM/uninstall.exe" /S
check "the uninstall removes the program" test ! -e "$PROGRAM/kaorvalis.exe"
check "the uninstall keeps the configuration" test "$(sha256sum <"$CONF" 2>/dev/null)" = "$before"
check "the program's entry is gone" bash -c '! "$@"' _ wine reg query "$KEY" /v DisplayVersion
wineserver -k 2>/dev/null || true
exit $((failures > 0))
