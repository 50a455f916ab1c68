#!/usr/bin/env bash
# The tool chain and the static libraries of the 64-bit Windows build (mingw-w64, posix threads):
# OpenSSL, libcurl and Qt Base, built from Debian's own source packages into a cache outside the
# checkout. Each library lands in ${KAORVALIS_CACHE:-$HOME/.cache/kaorvalis}/<name>-<version>-<hash>,
# where the hash covers the library's recipe (its build function, its options, the tool chain file
# and the compiler), so a changed recipe builds anew and an unchanged one is found at once.
#
#   tools/windows/deps.sh [openssl|curl|qt ...]   install the tools, build what is missing
#   tools/windows/deps.sh --prefixes              print name=folder of each library built for
#                                                  this recipe, build nothing (the tool chain file
#                                                  reads this)
#
# KAORVALIS_JOBS (default: the number of cores) and KAORVALIS_NICE (default 19) set how hard the
# builds press on a shared machine.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${KAORVALIS_CACHE:-$HOME/.cache/kaorvalis}
WORK=$CACHE/work
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$HERE/mingw-w64-x86_64.cmake
JOBS=${KAORVALIS_JOBS:-$(nproc)}
NICE=(nice -n "${KAORVALIS_NICE:-19}")
LIBRARIES=(openssl curl qt)
APT_ETC=${KAORVALIS_APT_ETC:-/etc/apt} # another folder only to try the deb-src entries out

PACKAGES=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis
    qt6-base-dev qt6-base-dev-tools
    cmake ninja-build make perl dpkg-dev ca-certificates openssl python3 xvfb xauth zip
)

# The Debian source package each library is built from.
declare -A SOURCE_PACKAGE=([openssl]=openssl [curl]=curl [qt]=qt6-base)

# OpenSSL looks for its configuration (which can load engines and providers) under OPENSSLDIR and
# for modules under the prefix. A folder an unprivileged user may create, as a Linux path becomes
# on Windows (C:\root\...), would let anyone plant them; these are the folders OpenSSL's own
# Windows builds use, writable only by administrators. The libraries are taken from the build tree.
OPENSSL_OPTIONS=(
    mingw64 no-shared no-module no-tests --libdir=lib
    "--prefix=C:/Program Files/OpenSSL" "--openssldir=C:/Program Files/Common Files/SSL"
)

CURL_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ENABLE_SSL=ON
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_RTSP=ON
    -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON
    -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_SMTP=ON
    -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_SMB=ON
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)

QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_optimize_full=OFF -DFEATURE_ltcg=OFF
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_opengl=ON -DFEATURE_vulkan=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF
    # 6.4.2 compiles its DirectWrite 3 font database only together with Direct2D, yet the windows
    # platform refers to it whenever DirectWrite 3 is on: without this every link fails. The
    # default font database (GDI) is not affected.
    -DFEATURE_directwrite3=OFF
    -DFEATURE_relocatable=ON
    -DFEATURE_jpeg=OFF -DFEATURE_icu=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
)

log() { printf '%s\n' "$*" >&2; }
die() { log "windows deps: $*"; exit 1; }

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

apt_get() {
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    # Another build of this script may be installing too: wait for apt's lock rather than fail.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# The machine's own Debian entries with the source type added. A one-line entry becomes the same
# line with deb-src; a deb822 stanza is copied with "Types: deb-src". Entries of other vendors
# (their suite is not this release's codename) are left alone, and so is an entry that already
# has its sources.
deb_src_entries() { # codename format(list|sources)
    local codename=$1 format=$2
    local files=()
    [ -f "$APT_ETC/sources.list" ] && [ "$format" = list ] && files+=("$APT_ETC/sources.list")
    for f in "$APT_ETC"/sources.list.d/*."$format"; do
        [ -f "$f" ] && [ "$(basename "$f")" != "kaorvalis-deb-src.$format" ] && files+=("$f")
    done
    if [ "$format" = sources ]; then
        [ ${#files[@]} -eq 0 ] && return 0
        awk -v codename="$codename" '
            function flush(   i, n, words, ours, types, enabled) {
                if (count == 0) return
                types = " " tolower(value["types"]) " "
                enabled = tolower(value["enabled"])
                ours = 0
                n = split(value["suites"], words, /[ \t]+/)
                for (i = 1; i <= n; i++)
                    if (words[i] == codename || index(words[i], codename "-") == 1) ours = 1
                if (ours && types ~ / deb / && types !~ / deb-src / && enabled != "no") {
                    print "Types: deb-src"
                    for (i = 1; i <= count; i++)
                        if (key[i] != "types") print line[i]
                    print ""
                }
                count = 0; delete value
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[A-Za-z-]+:/ {
                k = tolower(substr($0, 1, index($0, ":") - 1))
                v = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
                count++; key[count] = k; line[count] = $0; value[k] = v
            }
            END { flush() }
        ' "${files[@]}"
    else
        [ ${#files[@]} -eq 0 ] && return 0
        local present
        present=$(grep -hE '^[[:space:]]*deb-src[[:space:]]' "${files[@]}" | sed 's/^[[:space:]]*//; s/[[:space:]]\+/ /g' || true)
        grep -hE '^[[:space:]]*deb[[:space:]]' "${files[@]}" | sed 's/^[[:space:]]*//; s/[[:space:]]\+/ /g' |
            while read -r line; do
                local rest=${line#deb }
                [[ $rest == \[* ]] && rest=${rest#*] }
                local suite
                suite=$(cut -d' ' -f2 <<<"$rest")
                [ "$suite" = "$codename" ] || [[ $suite == "$codename"-* ]] || continue
                local src="deb-src ${line#deb }"
                grep -qxF "$src" <<<"$present" || printf '%s\n' "$src"
            done
    fi
}

ensure_deb_src() {
    local codename changed=0
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release"
    for format in list sources; do
        local target=$APT_ETC/sources.list.d/kaorvalis-deb-src.$format entries
        entries=$(deb_src_entries "$codename" "$format")
        if [ -z "$entries" ]; then
            [ -f "$target" ] && { rm -f "$target"; changed=1; }
            continue
        fi
        entries="# Source entries made by the KaOrvalis Windows build from this machine's own Debian entries.
$entries"
        if [ "$(cat "$target" 2>/dev/null)" != "$entries" ]; then
            log "enabling Debian source packages in $target"
            printf '%s\n' "$entries" >"$target"
            changed=1
        fi
    done
    if [ "$changed" = 1 ] || [ -z "$(apt-cache showsrc --only-source qt6-base 2>/dev/null | head -1)" ]; then
        apt_get update -qq
    fi
    [ -n "$(apt-cache showsrc --only-source qt6-base 2>/dev/null | head -1)" ] ||
        die "apt knows no source package qt6-base: no Debian deb entry to add deb-src to?"
}

# The source versions apt knows, newest first.
source_versions() { # package
    apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u |
        while read -r v; do printf '%s\n' "$v"; done | sort_versions
}

sort_versions() { # newest first; dpkg's order, not sort's
    local versions=() v i j
    mapfile -t versions
    for ((i = 0; i < ${#versions[@]}; i++)); do
        for ((j = i + 1; j < ${#versions[@]}; j++)); do
            if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
                v=${versions[i]} && versions[i]=${versions[j]} && versions[j]=$v
            fi
        done
    done
    [ ${#versions[@]} -eq 0 ] || printf '%s\n' "${versions[@]}"
}

# Fetches and unpacks a source package once; prints its folder. A version the archive lists but no
# longer serves (a security update replaced on the mirror) fails here and the caller takes the next.
fetch_source() { # package version
    local pkg=$1 version=$2
    local dir=$WORK/src/$pkg-$version
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        log "fetching the source of $pkg $version"
        if ! (cd "$dir" && apt_get source -qq "$pkg=$version" >"$dir/fetch.log" 2>&1); then
            log "$pkg $version cannot be fetched (see $dir/fetch.log)"
            return 1
        fi
        touch "$dir/.unpacked"
    fi
    local tree
    tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)
    [ -n "$tree" ] || die "no unpacked tree in $dir"
    echo "$tree"
}

# What a library's build depends on: its build function, its options, the tool chain file, the
# compiler, and the folders of the libraries it links.
recipe() { # name
    local name=$1
    declare -f "build_$name"
    case $name in
    openssl) printf '%s\n' "${OPENSSL_OPTIONS[@]}" ;;
    curl) printf '%s\n' "${CURL_OPTIONS[@]}" && prefix_of openssl ;;
    qt) printf '%s\n' "${QT_OPTIONS[@]}" && declare -f build_progress ;;
    esac
    declare -f cmake_configure
    cat "$TOOLCHAIN"
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
}

recipe_hash() { recipe "$1" | sha256sum | cut -c1-12; }

# The newest finished build of this recipe, or nothing.
prefix_of() { # name
    local hash
    hash=$(recipe_hash "$1")
    find "$CACHE" -mindepth 1 -maxdepth 1 -type d -name "$1-*-$hash" 2>/dev/null | sort -V | tail -1
}

# KAORVALIS_WINDOWS_DEPS_BUILD tells the tool chain file which libraries of the cache this build
# may see (none unless the caller names them), instead of looking all of them up.
cmake_configure() { # source build install extra...
    local src=$1 build=$2 install=$3
    shift 3
    KAORVALIS_WINDOWS_DEPS_BUILD=${KAORVALIS_WINDOWS_DEPS_BUILD:-} "${NICE[@]}" cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$install" "$@"
}

build_openssl() { # source install
    local src=$1 install=$2
    local build=$WORK/build-openssl
    rm -rf "$build"
    cp -a "$src" "$build"
    cd "$build"
    # CFLAGS replaces the target's own optimisation (-O3); the target's -m64 and defines stay.
    CC=gcc-posix CFLAGS="-O2 -Wall" "${NICE[@]}" ./Configure --cross-compile-prefix="$TRIPLE-" \
        "${OPENSSL_OPTIONS[@]}"
    "${NICE[@]}" make -j"$JOBS" build_libs
    mkdir -p "$install/include/openssl" "$install/lib"
    cp include/openssl/*.h "$install/include/openssl/"
    cp libcrypto.a libssl.a "$install/lib/"
    "$TRIPLE-strip" --strip-debug "$install"/lib/*.a
    cd /
    rm -rf "$build"
}

build_curl() { # source install
    local src=$1 install=$2 openssl
    openssl=$(prefix_of openssl)
    [ -n "$openssl" ] || die "curl needs OpenSSL built first"
    local build=$WORK/build-curl
    rm -rf "$build"
    KAORVALIS_WINDOWS_DEPS_BUILD=$openssl cmake_configure "$src" "$build" "$install" \
        -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON "${CURL_OPTIONS[@]}"
    "${NICE[@]}" cmake --build "$build" -j"$JOBS"
    cmake --install "$build" --strip
    rm -rf "$build"
}

# Ninja's lines go on to the log (standard output); the terminal (descriptor 3) gets one line a
# minute and the last one.
build_progress() {
    local line last="" start=$SECONDS next=$((SECONDS + 60))
    while IFS= read -r line; do
        printf '%s\n' "$line"
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
            last="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps"
            if [ "$SECONDS" -ge "$next" ]; then
                printf 'qt: %s (%d min)\n' "$last" $(((SECONDS - start) / 60)) >&3
                next=$((SECONDS + 60))
            fi
        fi
    done
    [ -z "$last" ] || printf 'qt: %s\n' "$last" >&3
}

build_qt() { # source install
    local src=$1 install=$2
    local build=$WORK/build-qt
    rm -rf "$build"
    cmake_configure "$src" "$build" "$install" "${QT_OPTIONS[@]}"
    "${NICE[@]}" cmake --build "$build" -j"$JOBS" 2>&1 | build_progress
    cmake --install "$build" --strip
    rm -rf "$build"
}

build_library() { # name
    local name=$1
    local pkg=${SOURCE_PACKAGE[$name]}
    mkdir -p "$CACHE" "$WORK"
    exec 9>"$CACHE/.lock-$name"
    flock 9
    local hash version dir src=""
    hash=$(recipe_hash "$name")
    local versions
    versions=$(source_versions "$pkg")
    [ -n "$versions" ] || die "apt knows no source package $pkg"
    for version in $versions; do
        dir=$CACHE/$name-${version//[~:]/_}-$hash
        if [ -d "$dir" ]; then
            log "$name: cached in $dir"
            return 0
        fi
        src=$(fetch_source "$pkg" "$version") && break
    done
    [ -n "$src" ] || die "no version of the source package $pkg could be fetched"
    local build_log=$WORK/$name-${version//[~:]/_}-$hash.log
    log "$name $version: building into $dir (log in $build_log)"
    rm -rf "$dir.partial"
    local start=$SECONDS
    (build_"$name" "$src" "$dir.partial") 3>&2 >"$build_log" 2>&1 || die "$name failed (see $build_log)"
    mv "$dir.partial" "$dir"
    log "$name: done in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s, $(du -sh "$dir" | cut -f1)"
    exec 9>&-
}

main() {
    if [ "${1:-}" = "--prefixes" ]; then
        for name in "${LIBRARIES[@]}"; do
            printf '%s=%s\n' "$name" "$(prefix_of "$name")"
        done
        return 0
    fi
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${LIBRARIES[@]}")
    for name in "${wanted[@]}"; do
        [ -n "${SOURCE_PACKAGE[$name]:-}" ] || die "unknown library '$name' (one of: ${LIBRARIES[*]})"
    done
    ensure_packages
    # Everything already built for this recipe: nothing to ask apt.
    local missing=0
    for name in "${wanted[@]}"; do
        [ -n "$(prefix_of "$name")" ] || missing=1
    done
    if [ "$missing" = 0 ]; then
        for name in "${wanted[@]}"; do log "$name: cached in $(prefix_of "$name")"; done
        return 0
    fi
    ensure_deb_src
    for name in "${wanted[@]}"; do
        build_library "$name"
    done
}

# On one line: bash has read it whole before running it, so a script edited during a long build
# ends cleanly instead of reading on at a stale offset.
main "$@"; exit
