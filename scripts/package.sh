#!/usr/bin/env bash
# Makes the .deb of the whole system, build/package/kel-vantrel_<version>_<arch>.deb:
#   scripts/package.sh [--preset NAME] [--config FILE] [--out DIR]
# It builds the app, the backend and the update installer with the preset (release unless
# named), then CPack's DEB generator packages them (packaging/CMakeLists.txt says what goes
# where). --config names the /etc/kel-vantrel/config.json to ship, with the printer protocol key
# and the release public key; without it the package ships packaging/config.json, which holds no
# key. Install the result with: sudo apt install ./build/package/kel-vantrel_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
config="$PWD/packaging/config.json"
out=build/package
while [ $# -gt 0 ]; do
    case "$1" in
    --preset) preset=$2; shift 2 ;;
    --config) config=$(realpath "$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/package.sh [--preset NAME] [--config FILE] [--out DIR]" >&2; exit 2 ;;
    esac
done
[ -f "$config" ] || { echo "package.sh: no configuration file $config" >&2; exit 2; }

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset "$preset" -DVANTREL_PACKAGE_CONFIG="$config" >/dev/null
cmake --build --preset "$preset" --target kel-vantrel vantrel kel-vantrel-update

mkdir -p "$out"
staging=$(mktemp -d "$out/.cpack-XXXXXX")
trap 'rm -rf "$staging"' EXIT
cpack --config "build/$preset/CPackConfig.cmake" -B "$staging" >/dev/null
for deb in "$staging"/*.deb; do
    mv "$deb" "$out/"
    echo "$out/$(basename "$deb")"
done
