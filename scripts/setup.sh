#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need (and cups-filters,
# whose filters turn every document printed to the queue into a PDF).
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git mold
  # libraries
  nlohmann-json3-dev libfmt-dev libicu-dev libsodium-dev libssl-dev libboost1.81-dev
  libusb-1.0-0-dev libmupdf-dev libfreetype-dev libharfbuzz-dev libopenjp2-7-dev libjpeg-dev
  libjbig2dec0-dev libgumbo-dev libmujs-dev libheif-dev libheif-examples libqrencode-dev libzbar-dev
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins qt6-translations-l10n librsvg2-bin
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libdeflate-tools
  libcups2-dev cups cups-client cups-bsd cups-filters openssl python3 python3-cryptography python3-dissononce python3-websockets
  qpdf poppler-utils ghostscript mupdf-tools qrencode zbar-tools jq gzip xvfb tzdata unicode-data bzip2
  openbox trayer xdotool x11-utils desktop-file-utils xdg-utils xclip tesseract-ocr tesseract-ocr-eng
  dbus-daemon dbus-bin python3-dbusmock
  # the package: its checks (lintian, shellcheck, xmllint on the polkit policy)
  lintian shellcheck libxml2-utils
  clang llvm libclang-rt-14-dev clang-format clang-tidy
  libreoffice-writer-nogui libreoffice-calc-nogui fonts-noto-core fonts-noto-cjk
  python3-docx python3-openpyxl python3-odf
  # the printer's FAT update drive, made and mounted by the tests (fusefat where the kernel has no vfat)
  dosfstools fusefat
  # the support archive, and the file manager's reveal played on a private bus
  zip unzip dbus-daemon python3-dbusmock
  # the stacks of a copy of the app that does not end when told, printed by the tests before they kill it
  gdb
)

# One dpkg-query for all of them: which are installed.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
