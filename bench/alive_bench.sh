#!/usr/bin/env bash
# alive_bench.sh KAORVALIS SANDBOX DEMO_COMPANY WATCHER [RUNS]
# How long the window takes to answer during an option-5 launch of three attempts whose second
# consult the platform holds for 10 s: the launch runs on a private X server with its own
# accessibility bus, and WATCHER (tests/ui/atspi_watch.py) asks its windows what a screen reader
# asks, a round every 100 ms. The accessibility bus and not an X query such as getwindowname:
# the X server answers those alone, while these questions are answered by the program's window
# thread. Prints the slowest answer against its target; never fails on a figure.
set -euo pipefail
kaorvalis=$1 sandbox=$2 company=$3 watcher=$4 runs=${5:-1}
work=$(mktemp -d)
pids=() groups=()
cleanup() {
    for g in "${groups[@]}"; do kill -- "-$g" 2>/dev/null || true; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds, for at most 20 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.1
    done
    echo "bench_alive: $what" >&2
    exit 1
}

# The private display, a session bus of its own and the accessibility bus on it.
Xvfb -noreset -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for "Xvfb did not start" test -s "$work/display"
export DISPLAY=:$(cat "$work/display")
setsid dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
groups+=($!)
wait_for "the session bus did not start" test -s "$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
setsid /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 2>/dev/null &
groups+=($!)
accessibility_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
wait_for "the accessibility bus did not start" accessibility_up

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
token=bench-token
# Three consults answer pending (the send's detail and two attempts): the third attempt settles.
"$sandbox" --port 0 --token "$token" --authorize-after 3 --cert "$work/cert.pem" --key "$work/key.pem" \
    --url-file "$work/url" --quiet >/dev/null &
pids+=($!)
wait_for "the sandbox did not start" test -s "$work/url"
url=$(cat "$work/url")
export KAORVALIS_API_URL=$url KAORVALIS_CA_FILE=$work/cert.pem KAORVALIS_API_TOKEN=$token
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

hold_next_consult() {
    curl -s -o /dev/null --cacert "$work/cert.pem" -X POST -H 'Content-Type: application/json' \
        -d '{"kind":"delay","delay_ms":10000,"match":"pagamentos/by-uniqueid","count":1}' "${url%api/}sandbox/faults"
}

worst=() medians=() rounds=()
for run in $(seq "$runs"); do
    folder=$work/company$run
    code=$("$company" movement "$folder" sandbox-demo 1)
    "$kaorvalis" "$folder" 5 SA-000 BENCH "$code" 1 2>>"$work/program.log" &
    program=$!
    answers=$work/rounds$run.jsonl
    # Its input stays open until the launch ends; closing it ends the rounds.
    exec {feed}> >(/usr/bin/python3 "$watcher" 100 >"$answers")
    wait_for "the launch never reached its second attempt" grep -q 'Aguarde Tentativa 2"' "$answers"
    hold_next_consult
    wait "$program" || true
    exec {feed}>&-
    sleep 0.3 # the round in flight
    read -r w m n < <(/usr/bin/python3 -c '
import json, statistics, sys
worst = [json.loads(l)["worst"] for l in open(sys.argv[1]) if l.endswith("\n")]
print(max(worst), statistics.median(worst), len(worst))' "$answers")
    worst+=("$w") medians+=("$m") rounds+=("$n")
done

slowest=$(printf '%s\n' "${worst[@]}" | sort -g | tail -1)
echo "bench_alive: slowest answer of the window over the accessibility bus, option-5 launch of three" \
    "attempts with a consult held 10 s: ${slowest} ms over $runs runs (worst per run: ${worst[*]} ms;" \
    "median round: ${medians[*]} ms; rounds of questions: ${rounds[*]}); target 100 ms"
