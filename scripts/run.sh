#!/usr/bin/env bash
# Installs what is needed, builds (release preset) only the program it runs, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vantrel-demo

if [ -x build/release/Tools/vantrel-demo ]; then
  exec build/release/Tools/vantrel-demo "$@"
fi
echo "run.sh: nothing to run yet: the end-to-end demo arrives with the printer protocol." >&2
exit 1
