#!/usr/bin/env bash
# kaorvalis.exe under wine against the Linux platform simulator over HTTPS, on company folders made
# by the Linux engine: what a Windows counter does, checked from the Linux side.
#   tools/windows/e2e.sh <kaorvalis.exe> <linux-build-dir> <work-dir>
# 1. An option-5 launch: the row ends "P" with the payment's id (read by our Linux engine and by
#    dbfread), every tag verifies, the platform holds exactly one payment, the journal tells it.
# 2. A row a Linux process locks as the ERP's engine does (one byte at 0x7FFFFFFE - record) is
#    refused by the exe: nothing is sent and the row stays as it was.
# Exits 0 when every check holds.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
EXE=$(realpath "$1")
LINUX=$(realpath "$2")
WORK=$(realpath -m "$3")
export WINEPREFIX=${WINEPREFIX:-$WORK/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QT_QPA_PLATFORM=offscreen
rm -rf "$WORK/e2e"
mkdir -p "$WORK/e2e"
cd "$WORK/e2e"
# shellcheck source=tools/windows/check.sh
source "$HERE/check.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem 2>/dev/null
"$LINUX/orvalis-sandbox" --port 0 --url-file url --authorize-after 2 --quiet --cert cert.pem --key key.pem \
    >sandbox.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s url ] && break
    sleep 0.1
done
export KAORVALIS_API_URL KAORVALIS_CA_FILE
KAORVALIS_API_URL=$(cat url)
KAORVALIS_CA_FILE=$(winepath -w "$PWD/cert.pem" 2>/dev/null)
payments() { curl -s --cacert cert.pem "${KAORVALIS_API_URL%/api/}/sandbox/state" |
    /usr/bin/python3 -c 'import json, sys; print(len(json.load(sys.stdin)["pagamentos"]))'; }
field() { "$LINUX/kaorvalis-demo-company" show "$1" "$2" | awk -v f="$3" '$1 == f { print $2 }'; }
launch() { # folder code seconds
    timeout "$3" wine "$EXE" "$(winepath -w "$1" 2>/dev/null)" 5 SA-000 E2E "$2" 1 >/dev/null 2>&1
}

# 1. The whole launch, with a company folder whose name has a space and an accent.
folder="$PWD/Loja São Paulo/EMPRESA01"
code=$("$LINUX/kaorvalis-demo-company" movement "$folder" sandbox-demo 1)
check "the option-5 launch ends by itself" launch "$folder" "$code" 120
check "the row ends P" test "$(field "$folder" "$code" STATUS)" = P
check "the row holds the payment's id" test "$(field "$folder" "$code" UNIQUEID)" = 1
check "every tag verifies" "$LINUX/kaorvalis-demo-company" verify "$folder"
check "dbfread reads the same row" /usr/bin/python3 - "$folder/TEFMOV.DBF" "$code" <<'PY'
import sys
from dbfread import DBF
rows = [r for r in DBF(sys.argv[1]) if r["CODIGO_LAN"] == int(sys.argv[2])]
sys.exit(0 if len(rows) == 1 and rows[0]["STATUS"] == "P" and rows[0]["UNIQUEID"] == 1 else 1)
PY
check "the platform holds exactly one payment" test "$(payments)" = 1
check "the journal tells the launch" bash -c 'for e in launch intent created recorded status; do
    grep -q "\"event\":\"$e\",\"code\":$1" "$2" || exit 1; done' _ "$code" "$folder/kaorvalis-journal.jsonl"

# 2. A row the ERP's engine holds: the launch is refused (its box waits for the operator, so the
# launch is ended from outside) and nothing is sent.
code=$("$LINUX/kaorvalis-demo-company" movement "$folder" sandbox-demo 1)
/usr/bin/python3 - "$folder/TEFMOV.DBF" "$code" "$LINUX/kaorvalis-demo-company" "$folder" <<'PY' &
import fcntl, os, subprocess, sys, time
# The row's record number: the movements are appended in code order.
record = int(sys.argv[2])
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x7FFFFFFE - record)
open("locked", "w").close()
time.sleep(40)
PY
pids+=($!)
for _ in $(seq 100); do
    [ -e locked ] && break
    sleep 0.1
done
before=$(payments)
launch "$folder" "$code" 20 || true
check "a row locked by the ERP sends nothing" test "$(payments)" = "$before"
check "a row locked by the ERP stays as it was" test "$(field "$folder" "$code" STATUS)" = G
exit $((failures > 0))
