#!/usr/bin/env bash
# Installs what is needed, builds (release preset) only the program it runs, and runs it:
# scripts/run.sh [--out DIR] [FILE...] prints the files (or the test sheet) through the driver
# to the printer emulator and writes the pages it received as DIR/page-N.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vantrel-print

exec build/release/Tools/vantrel-print "$@"
