#!/usr/bin/env bash
# Checks the Debian package as an installer meets it: its control fields and files, lintian, and
# the binaries taken out of it: --version, --help, launches against the local platform over HTTPS
# with a configuration file, and the configuration files the program must refuse.
#   tests/package/test_package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "${1:?package file}")
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^project(KaOrvalis VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
pass() { printf 'ok: %s\n' "$*" >&2; }
expect_eq() { # what, expected, actual
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}
expect_contains() { # what, needle, haystack
    if grep -qF -- "$2" <<<"$3"; then pass "$1"; else fail "$1: no [$2] in [$3]"; fi
}

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# --- control fields and files -------------------------------------------------------------------
expect_eq "file name" "kaorvalis_${version}_amd64.deb" "$(basename "$deb")"
expect_eq "Package" kaorvalis "$(dpkg-deb -f "$deb" Package)"
expect_eq "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
expect_eq "Architecture" amd64 "$(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in adduser libc6 libcurl4 libqt6core6 libqt6widgets6 libstdc++6; do
    expect_contains "Depends names $lib" "$lib (" "$depends, adduser ("
done
for fonts in fonts-liberation fonts-wine; do
    expect_contains "Depends names $fonts" "$fonts" "$depends"
done
dpkg-deb -e "$deb" "$work/control"
expect_eq "conffiles" /etc/kaorvalis/kaorvalis.conf "$(cat "$work/control/conffiles")"

expected_files="-rw-r----- ./etc/kaorvalis/kaorvalis.conf
-rw-r--r-- ./usr/share/doc/kaorvalis/README.md
-rw-r--r-- ./usr/share/doc/kaorvalis/changelog.gz
-rw-r--r-- ./usr/share/doc/kaorvalis/copyright
-rw-r--r-- ./usr/share/lintian/overrides/kaorvalis
-rw-r--r-- ./usr/share/man/man1/kaorvalis.1.gz
-rw-r--r-- ./usr/share/man/man1/orvalis-sandbox.1.gz
-rwxr-xr-x ./usr/bin/kaorvalis
-rwxr-xr-x ./usr/bin/orvalis-sandbox"
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ && $2 == "root/root" {print $1, $6}' | sort -k2 | sort)
expect_eq "files, modes and owners" "$(sort <<<"$expected_files")" "$actual_files"
expect_eq "every entry owned by root" "" "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"

# --- lintian ------------------------------------------------------------------------------------
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
expect_eq "lintian errors and warnings" "" "$lint"

# --- the binaries from the package --------------------------------------------------------------
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
expect_eq "--version" "kaorvalis $version" "$("$bin/kaorvalis" --version)"
help=$("$bin/kaorvalis" --help)
for word in "COMPANY-FOLDER OPTION COPY-ID OPERATOR LAUNCH-CODE ACCESS-LEVEL" "--version" \
    /etc/kaorvalis/kaorvalis.conf connect_timeout_ms KAORVALIS_CONFIG KAORVALIS_API_URL KAORVALIS_API_TOKEN \
    KAORVALIS_CA_FILE kaorvalis-journal.jsonl; do
    expect_contains "--help names $word" "$word" "$help"
done

token=$(openssl rand -hex 32)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$bin/orvalis-sandbox" --port 0 --url-file "$work/url" --authorize-after 0 --token "$token" --quiet \
    --cert "$work/cert.pem" --key "$work/key.pem" >/dev/null 2>"$work/sandbox.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(cat "$work/url")
requests() { curl -s --cacert "$work/cert.pem" "${url%api/}sandbox/log" | grep -o '"resource"' | wc -l; }
folder=$work/EMPRESA01
code=$(build/kaorvalis-demo-company movement "$folder" sandbox-demo 1)
show() { build/kaorvalis-demo-company show "$folder" "$code" | awk -v c="$1" '$1 == c {print $2}'; }

config=$work/kaorvalis.conf
write_config() { # mode, text
    printf '%s\n' "$2" >"$config"
    chmod "$1" "$config"
}
launch_env=(env -u KAORVALIS_API_URL -u KAORVALIS_API_TOKEN -u KAORVALIS_CA_FILE -u DISPLAY
    KAORVALIS_CONFIG="$config" QT_QPA_PLATFORM=offscreen)
launch() { # option
    timeout 60 "${launch_env[@]}" "$bin/kaorvalis" "$folder" "$1" SA-000 CAIXA9 "$code" 1 2>"$work/launch.err"
}

good="# the shop's platform
base_url = $url
token = $token
ca_file = $work/cert.pem
connect_timeout_ms = 5000
read_timeout_ms = 10000"
write_config 640 "$good"
launch 5 && rc=0 || rc=$?
expect_eq "option 5 exit code" 0 "$rc"
expect_eq "option 5 leaves the row authorised" P "$(show STATUS)"
before=$(requests)
launch 8 && rc=0 || rc=$?
expect_eq "option 8 exit code" 0 "$rc"
expect_eq "option 8 consults once" $((before + 1)) "$(requests)"
expect_eq "option 8 keeps the row authorised" P "$(show STATUS)"

# A configuration the program must not use: its message names the file (and the line), the box is
# answered as the operator would on a private display, the launch ends with 0 and sends nothing.
refused() { # what, mode, text, message
    write_config "$2" "$3"
    local before journal_before rc
    before=$(requests)
    journal_before=$(wc -l <"$folder/kaorvalis-journal.jsonl")
    xvfb-run -a -s "-nolisten tcp" bash -c '
        "$@" 2>"'"$work"'/launch.err" & program=$!
        window=$(timeout 20 xdotool search --sync --onlyvisible --name "^KaOrvalis$" | head -1)
        [ -n "$window" ] && xdotool windowfocus --sync "$window" key Return
        wait $program' _ env -u KAORVALIS_API_URL -u KAORVALIS_API_TOKEN -u KAORVALIS_CA_FILE \
        KAORVALIS_CONFIG="$config" QT_QPA_PLATFORM=xcb \
        timeout 60 "$bin/kaorvalis" "$folder" 8 SA-000 CAIXA9 "$code" 1 && rc=0 || rc=$?
    expect_eq "$1: exit code" 0 "$rc"
    expect_contains "$1: message" "kaorvalis: $config$4" "$(cat "$work/launch.err")"
    expect_eq "$1: nothing sent" "$before" "$(requests)"
    expect_eq "$1: nothing journaled" "$journal_before" "$(wc -l <"$folder/kaorvalis-journal.jsonl")"
    if grep -qF "$token" "$work/launch.err"; then fail "$1: the token is on standard error"; fi
}
refused "malformed" 640 "base_url = $url
token $token" ", line 2: expected \"key = value\""
refused "readable by every user with a token" 644 "$good" \
    " holds the token and is readable by every user; make it readable by its owner and group only (chmod 640)"
refused "no token" 640 "base_url = $url" " gives no token; add a line \"token = ...\""

for f in "$folder/kaorvalis-journal.jsonl" "$work/sandbox.log"; do
    if grep -qF "$token" "$f"; then fail "the token is in $(basename "$f")"; fi
done
[ "$failures" -eq 0 ] || { printf '%d package check(s) failed\n' "$failures" >&2; exit 1; }
printf 'package checks passed\n' >&2
