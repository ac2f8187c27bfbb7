#!/usr/bin/env bash
# Installs what is needed, builds (release preset) only the programs it runs, and runs them:
#   scripts/run.sh [--print-file FILE]  the real tray app kel-vantrel on the printer emulator
#       (127.0.0.1), with a private home under build/run/home whose defaults choose the emulator
#       and a development configuration (the tests' key, the emulator's ports, a loopback
#       sweep). The pages it prints go to build/run/pages, where the first of them replaces the
#       pages of an earlier run. --print-file opens FILE in the print-a-file window at start.
#       Quit in the tray menu stops both. Needs a display: without one it says so and exits 2
#       (run it under `xvfb-run -a scripts/run.sh`, or use the FILE form).
#   scripts/run.sh [--out DIR] FILE...  prints each file headless through the driver to the
#       printer emulator and writes the pages it received as DIR/page-N.png (default
#       build/run/pages); exits non-zero unless every job ended printed.
#   scripts/run.sh --test-sheet [--out DIR]  prints the test sheet the same way.
#   scripts/run.sh --screens [DIR]  renders every registered screen state offscreen in English and
#       Arabic as DIR/<screen>-<state>-<lang>.png (default build/run/screens).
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

# The comment block at the top of this file, without its comment marks.
usage_text() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}
usage() {
  usage_text >&2
  exit 2
}
# Refuses the command line: what is wrong with it, then the usage.
refuse() {
  echo "run.sh: $1" >&2
  usage
}

print_file=""
files=()
out_given=()
test_sheet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --screens)
      build vantrel-screens
      dir="$root/build/run/screens"
      [ $# -ge 2 ] && dir="$(realpath -m "$2")"
      # The renderer's scratch files go to a private folder of this run, removed after it.
      scratch="$(mktemp -d)"
      trap 'rm -rf "$scratch"' EXIT
      TMPDIR="$scratch" "$root/build/release/Tools/vantrel-screens" "$dir"
      exit ;;
    --test-sheet) test_sheet=1 ;;
    --print-file) [ $# -ge 2 ] || refuse "--print-file needs a file"; print_file="$(realpath "$2")"; shift ;;
    --out) [ $# -ge 2 ] || refuse "--out needs a folder"; out_given=(--out "$2"); shift ;;
    -h|--help) usage_text; exit 0 ;;
    -*) refuse "unknown option $1" ;;
    *) files+=("$1") ;;
  esac
  shift
done

# The headless roads: the files, or the test sheet, through vantrel-print.
if [ ${#files[@]} -gt 0 ] || [ $test_sheet -eq 1 ]; then
  build vantrel-print
  exec "$root/build/release/Tools/vantrel-print" "${out_given[@]}" "${files[@]}"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: the tray app needs a display. Run it under a virtual one with" >&2
  echo "  xvfb-run -a scripts/run.sh" >&2
  echo "or print headless with scripts/run.sh [--out DIR] FILE... (or --test-sheet)." >&2
  exit 2
fi

build kel-vantrel vantrel-printer-emulator
run="$root/build/run"
home="$run/home"
rm -rf "$home"
mkdir -p "$home"/{data,config/kel-vantrel,cache,runtime,printed} "$run/pages"
chmod 700 "$home/runtime"

# The emulator's own serial, the one the headless form prints to. It writes its pages into the
# home; each page it reports written moves to build/run/pages, and the first of them replaces the
# pages of an earlier run (the FILE form's too): until then those stay.
printed="$home/printed"
emulator_log="$run/emulator.log"
"$root/build/release/Tools/vantrel-printer-emulator" --host 127.0.0.1 --port 0 --http-port 0 \
  --out "$printed" >"$emulator_log" 2>&1 &
emulator=$!
(
  first=1
  tail -n +1 -F --pid="$emulator" "$emulator_log" 2>/dev/null | while IFS= read -r line; do
    case "$line" in
      "page "*": $printed/page-"*.png)
        if [ $first -eq 1 ]; then
          rm -f "$run/pages"/page-*.png
          first=0
        fi
        mv -f "${line#*: }" "$run/pages/" || true ;;
    esac
  done
) &
mover=$!
trap 'kill $emulator 2>/dev/null || true; wait $emulator 2>/dev/null || true; wait $mover 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "GET /api/info" "$emulator_log" && break
  sleep 0.1
done
serial=$(sed -n 's/^printer \([^ ]*\) .* on 127\.0\.0\.1:[0-9]*$/\1/p' "$emulator_log")
port=$(sed -n 's/^printer .* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$emulator_log")
http_port=$(sed -n 's/^GET \/api\/info on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$emulator_log")
if [ -z "$serial" ] || [ -z "$port" ] || [ -z "$http_port" ]; then
  echo "run.sh: the printer emulator did not start:" >&2
  cat "$emulator_log" >&2
  exit 1
fi
echo "printer emulator $serial on 127.0.0.1:$port (status on port $http_port), pages to $run/pages"

# The tests' protocol key (no printer's key), the emulator's ports, and release checks that stay
# on this machine (nothing answers there).
cat >"$home/config.json" <<EOF
{"protocolKey": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
 "printerPort": $port, "probePort": $http_port, "sweep": "127.0.0.1/32", "downloadHost": "127.0.0.1:9"}
EOF
defaults="{\"printerSerial\": \"$serial\", \"printerIp\": \"127.0.0.1\""
[ -n "$print_file" ] && defaults="$defaults, \"printFileDemo\": \"$print_file\""
echo "$defaults}" >"$home/config/kel-vantrel/defaults.json"

status=0
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" VANTREL_CONFIG="$home/config.json" \
  "$root/build/release/App/kel-vantrel" || status=$?
exit $status
