#!/usr/bin/env bash
# Remakes the README's pictures of the window on a private X server, with the demo's setup: a
# company folder made by the engine, the local platform over HTTPS, and two launches on a new
# movement: option 5 while it waits for the terminal, and the interactive window (option 11).
#   tools/screenshots.sh        (after ./run build; ./run screenshots does both)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/docs
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# Consults keep answering "pending" long enough to show the wait.
build/orvalis-sandbox --port 0 --url-file "$work/url" --authorize-after 100 --quiet \
    --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
folder=$work/EMPRESA01
code=$(build/kaorvalis-demo-company movement "$folder" sandbox-demo 1)
build/kaorvalis-demo-company movement "$folder" sandbox-demo 1 >/dev/null

# shot OPTION SECONDS PICTURE: the screen SECONDS after the window shows.
cat >"$work/shot.sh" <<'SHOT'
set -euo pipefail
option=$1 seconds=$2 picture=$3 folder=$4 code=$5
build/kaorvalis "$folder" "$option" SA-000 DEMO "$code" 1 2>/dev/null &
program=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ka Orvalis$' | head -1)
if [ "$option" = 11 ]; then
    # "Abre" opens the tables, so the grid shows the movements.
    xdotool mousemove --window "$window" 62 31 click 1
fi
sleep "$seconds"
import -window "$window" "$picture"
kill "$program"
wait "$program" 2>/dev/null || true
SHOT
export KAORVALIS_API_URL KAORVALIS_CA_FILE=$work/cert.pem KAORVALIS_CONFIG=$work/none.conf QT_QPA_PLATFORM=xcb
KAORVALIS_API_URL=$(cat "$work/url")
screen=(-s "-screen 0 1600x1000x24 -nolisten tcp")
xvfb-run -a "${screen[@]}" bash "$work/shot.sh" 5 7 "$out/screenshot-option5.png" "$folder" "$code"
xvfb-run -a "${screen[@]}" bash "$work/shot.sh" 11 3 "$out/screenshot-window.png" "$folder" "$code"
printf '%s\n' "$out/screenshot-option5.png" "$out/screenshot-window.png"
