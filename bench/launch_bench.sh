#!/usr/bin/env bash
# launch_bench.sh KAORVALIS SANDBOX DEMO_COMPANY [RUNS]
# Figures of a launch seen from outside: the sandbox's request trace stamped as each line
# arrives (bash's $EPOCHREALTIME, no fork per line), /usr/bin/time -v and strace. Prints the
# figures against their targets; never fails on a figure.
set -euo pipefail
kaorvalis=$1 sandbox=$2 company=$3 runs=${4:-5}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
token=bench-token
export KAORVALIS_CA_FILE=$work/cert.pem KAORVALIS_API_TOKEN=$token QT_QPA_PLATFORM=offscreen

# start_sandbox NAME AUTHORIZE_AFTER: the base URL in $work/NAME.url, its trace in $work/NAME.trace.
start_sandbox() {
    local name=$1
    "$sandbox" --port 0 --token "$token" --authorize-after "$2" --cert "$work/cert.pem" --key "$work/key.pem" \
        --url-file "$work/$name.url" >/dev/null \
        2> >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/$name.trace") &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/$name.url" ] && return 0
        sleep 0.1
    done
    echo "bench_launch: the sandbox did not start" >&2
    exit 1
}

launch() { # folder option code
    "$kaorvalis" "$1" "$2" SA-000 BENCH "$3" 1 2>>"$work/program.log"
}

# first_request_ms TRACE T0: milliseconds from T0 to the first request traced after it.
first_request_ms() {
    local t0=$1 trace=$2
    for _ in $(seq 100); do
        local t
        t=$(awk -v t0="$t0" '$1 > t0 && $2 ~ /^(GET|POST|PUT)$/ { print $1; exit }' "$trace")
        if [ -n "$t" ]; then
            awk -v a="$t0" -v b="$t" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
            return
        fi
        sleep 0.05
    done
    echo nan
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# 1. Peak memory of an option-5 launch that settles at its first consult.
start_sandbox quick 0
export KAORVALIS_API_URL; KAORVALIS_API_URL=$(cat "$work/quick.url")
folder=$work/quick
code=$("$company" movement "$folder" sandbox-demo 1)
/usr/bin/time -v -o "$work/time.txt" "$kaorvalis" "$folder" 5 SA-000 BENCH "$code" 1 2>>"$work/program.log" || true
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
uniqueid=$("$company" show "$folder" "$code" | awk '$1 == "UNIQUEID" { print $2 }')

# 2. Exec to the first request under option 8 (a consult of the sent movement), against curl
#    making the same request in the same run, each measured the same way.
program_ms=() curl_ms=()
for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    launch "$folder" 8 "$code" || true
    program_ms+=("$(first_request_ms "$t0" "$work/quick.trace")")
    t0=$EPOCHREALTIME
    curl -s -o /dev/null --cacert "$work/cert.pem" -H "Authorization: Bearer $token" -H "Accept: application/json" \
        "${KAORVALIS_API_URL}pagamentos/by-uniqueid/$uniqueid"
    curl_ms+=("$(first_request_ms "$t0" "$work/quick.trace")")
done
program_median=$(printf '%s\n' "${program_ms[@]}" | median)
curl_median=$(printf '%s\n' "${curl_ms[@]}" | median)

# 3. Connections opened by an option-5 launch that consults ten times before it settles.
start_sandbox slow 10
KAORVALIS_API_URL=$(cat "$work/slow.url")
port=${KAORVALIS_API_URL##*:}
port=${port%%/*}
folder=$work/slow
code=$("$company" movement "$folder" sandbox-demo 1)
strace -f -qq -e trace=connect -o "$work/strace.txt" "$kaorvalis" "$folder" 5 SA-000 BENCH "$code" 1 \
    2>>"$work/program.log" || true
connections=$(grep -c "htons($port)" "$work/strace.txt" || true)
requests=$(grep -cE ' (GET|POST|PUT) ' "$work/slow.trace" || true)

echo "bench_launch: exec to first request, option 8: median ${program_median} ms over $runs runs" \
    "(${program_ms[*]}); curl ${curl_median} ms (${curl_ms[*]}); target 60 ms and at most 4x curl"
peak_mib=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
echo "bench_launch: peak memory of an option-5 launch: ${peak_mib} MiB (${peak_kb} kB); target 40 MB"
echo "bench_launch: connections of an option-5 launch with $requests requests: $connections; target 1"
