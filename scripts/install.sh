#!/usr/bin/env bash
# Builds (release preset) and installs what the printing system runs, then sets up its queue:
#   the backend           /usr/lib/cups/backend/vantrel
#   the queue script, PPD /usr/lib/kel-vantrel/queues.sh, /usr/lib/kel-vantrel/kel-vantrel.ppd
#   the queue             KEL_VANTREL (packaging/queues.sh install)
# Installing needs root: it uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target vantrel

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO cmake --install build/release --component cups
$SUDO /usr/lib/kel-vantrel/queues.sh install
echo "installed: the print queue KEL_VANTREL hands its jobs to the KEL VANTREL app of each job's user"
