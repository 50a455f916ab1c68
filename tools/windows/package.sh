#!/usr/bin/env bash
# The Windows installer and the zip for shops that copy programs by hand, from a built exe:
#   tools/windows/package.sh <kaorvalis.exe> <out-dir> <version>
# makes <out-dir>/kaorvalis-<version>-x64-setup.exe (NSIS) and <out-dir>/kaorvalis-<version>-x64.zip
# (the exe, the README and the configuration template).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
EXE=$(realpath "$1")
OUT=$(realpath -m "$2")
VERSION=$3
CONF=$ROOT/packaging/windows/kaorvalis.conf
mkdir -p "$OUT"
SETUP=$OUT/kaorvalis-$VERSION-x64-setup.exe
makensis -V2 -DVERSION="$VERSION" -DEXE="$EXE" -DCONF="$CONF" -DREADME="$ROOT/README.md" \
    -DOUTFILE="$SETUP" "$ROOT/packaging/windows/kaorvalis.nsi" >&2
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir "$STAGE/KaOrvalis"
cp "$EXE" "$STAGE/KaOrvalis/kaorvalis.exe"
cp "$ROOT/README.md" "$STAGE/KaOrvalis/README.md"
cp "$CONF" "$STAGE/KaOrvalis/kaorvalis.conf.example"
rm -f "$OUT/kaorvalis-$VERSION-x64.zip"
(cd "$STAGE" && zip -qrX "$OUT/kaorvalis-$VERSION-x64.zip" KaOrvalis)
printf '%s\n%s\n' "$SETUP" "$OUT/kaorvalis-$VERSION-x64.zip"
