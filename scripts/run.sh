#!/usr/bin/env bash
# Installs what is needed, builds (release preset) only the program it runs, and runs it from
# the folder it was called in, so relative names are the caller's:
#   scripts/run.sh [--out DIR] FILE...  prints each file (a PDF or a picture, known by its
#       content) through the driver to the printer emulator and writes the pages it received
#       as DIR/page-N.png (default build/run/pages); exits non-zero when any file failed.
#   scripts/run.sh [--out DIR]          prints the test sheet the same way.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Builds the given targets of the release preset; configures the build folder only once.
build() {
  bash "$root/scripts/setup.sh"
  (
    cd "$root"
    [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
    cmake --build --preset release --target "$@"
  )
}

build vantrel-print
exec "$root/build/release/Tools/vantrel-print" "$@"
