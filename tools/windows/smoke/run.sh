#!/usr/bin/env bash
# Cross-builds the smoke program against the Windows cache (tools/windows/deps.sh) and runs it under
# wine in a private prefix: the executable imports only Windows' own DLLs, shows a Qt window, and its
# libcurl verifies an https server on 127.0.0.1 as on Linux (the CA given is trusted, an unknown CA
# and a wrong host name are refused). Exits 0 when every check holds.
#   tools/windows/smoke/run.sh [build-dir]     (default: build-windows-smoke in the checkout)
set -euo pipefail
# Wine needs an X display for any window, even Qt's hidden message window: without one the first
# QApplication waits for ever. Xvfb stands in on a machine without a desktop.
if [ -z "${DISPLAY:-}" ] && [ -z "${KAORVALIS_SMOKE_XVFB:-}" ]; then
    KAORVALIS_SMOKE_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-windows-smoke}")
TRIPLE=x86_64-w64-mingw32

log() { printf '%s\n' "$*" >&2; }
failures=0
check() { # description expected-exit command...
    local what=$1 expected=$2 status=0
    shift 2
    log "--- $what"
    "$@" || status=$?
    if [ "$status" -eq "$expected" ]; then
        log "ok: exit $status"
    else
        log "FAILED: exit $status, expected $expected"
        failures=$((failures + 1))
    fi
}

mkdir -p "$BUILD"
cmake -S "$HERE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/mingw-w64-x86_64.cmake" >"$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j"${KAORVALIS_JOBS:-2}"
EXE=$BUILD/smoke.exe
log "smoke.exe: $(du -h "$EXE" | cut -f1)"

export WINEPREFIX=$BUILD/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "making the wine prefix $WINEPREFIX"
    wineboot -i >"$BUILD/wineboot.log" 2>&1
    wineserver -w
fi
SYSTEM32=$WINEPREFIX/drive_c/windows/system32

# Every imported DLL must be one a fresh Windows has: in system32 and none of the tool chain's or the
# libraries' own (those would have to ship beside the executable).
log "--- imported DLLs"
dlls=$("$TRIPLE-objdump" -p "$EXE" | sed -n 's/^[[:space:]]*DLL Name: //p')
printf '%s\n' "$dlls" | sed 's/^/    DLL Name: /' >&2
windows_own() { # dll
    local lower=${1,,}
    # API sets (api-ms-win-*) are names the loader of Windows 8 and later resolves itself.
    [[ $lower =~ ^api-ms-win- ]] && return 0
    [[ $lower =~ ^(lib|qt6) ]] && return 1
    [[ $lower =~ (pthread|stdc|gcc_s|curl|ssl|crypto) ]] && return 1
    [ -n "$(find "$SYSTEM32" -maxdepth 1 -iname "$1" -print -quit)" ]
}
while read -r dll; do
    if ! windows_own "$dll"; then
        log "FAILED: $dll is not one of Windows' own DLLs"
        failures=$((failures + 1))
    fi
done <<<"$dlls"

# An https server on 127.0.0.1 whose certificate, for the address 127.0.0.1 only, comes from a CA
# made here; a second CA that signed nothing stands for an unknown one.
TLS=$BUILD/tls
rm -rf "$TLS"
mkdir -p "$TLS"
(
    cd "$TLS"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=smoke-ca \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        -keyout ca.key -out ca.pem
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=other-ca \
        -addext basicConstraints=critical,CA:TRUE -keyout other.key -out other-ca.pem
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
        -keyout server.key -out server.csr
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
        -out server.pem
) 2>"$BUILD/tls.log"

python3 - "$TLS" <<'EOF' &
import http.server, ssl, sys, os
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"kaorvalis smoke"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.timeout = 1
for _ in range(600):  # ten minutes at most
    server.handle_request()
EOF
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$TLS/port" ] && break
    sleep 0.1
done
[ -s "$TLS/port" ] || { log "the https server did not start"; exit 1; }
PORT=$(cat "$TLS/port")
URL=https://127.0.0.1:$PORT/
CA=$(winepath -w "$TLS/ca.pem")
OTHER=$(winepath -w "$TLS/other-ca.pem")

platform=()
check "window, and GET $URL trusting the CA that signed the server" 0 "${platform[@]}" wine "$EXE" "$URL" "$CA"
check "GET trusting no CA at all" 1 "${platform[@]}" wine "$EXE" "$URL"
check "GET trusting an unknown CA" 1 "${platform[@]}" wine "$EXE" "$URL" "$OTHER"
check "GET by a name the certificate does not carry (localhost)" 1 "${platform[@]}" wine "$EXE" \
    "https://localhost:$PORT/" "$CA"
check "GET with the Windows store added to the CA given" 0 "${platform[@]}" wine "$EXE" --native-ca "$URL" "$CA"
check "GET with the Windows store alone (the CA is not in it)" 1 "${platform[@]}" wine "$EXE" --native-ca "$URL"

if [ "$failures" -eq 0 ]; then
    log "smoke: every check held"
else
    log "smoke: $failures check(s) failed"
    exit 1
fi
