#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C and C++ files a change touches: those that differ
# from the base branch, committed or not, with a touched header standing for the source
# file of the same name. Not part of CI; run it before landing.
#   scripts/tidy.sh [BASE]     (BASE defaults to main)
# Uses the compile commands of the debug-asan build, configured file by file (not in batches)
# in build/tidy, and fails when clang-tidy has something to say.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-main}
build=build/tidy
cmake --preset debug-asan -B "$build" -DCMAKE_UNITY_BUILD=OFF >/dev/null

mapfile -t touched < <({
    git diff --name-only --diff-filter=d "$(git merge-base HEAD "$base")" -- '*.c' '*.cpp' '*.h'
    git ls-files --others --exclude-standard -- '*.c' '*.cpp' '*.h'
} | sort -u)

files=()
for f in "${touched[@]}"; do
    [ "${f%.h}" != "$f" ] && f="${f%.h}.cpp"
    # Only files the build compiles have the flags clang-tidy needs.
    if [ -f "$f" ] && grep -qF "\"file\": \"$PWD/$f\"" "$build/compile_commands.json"; then
        files+=("$f")
    fi
done
if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no compiled file differs from $base"
    exit 0
fi
echo "tidy: ${#files[@]} file(s) against $base"
# The tests' precompiled headers are GCC's: clang-tidy reads the headers themselves.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed -E 's# -include [^ ]*/cmake_pch\.hxx##; s# -Winvalid-pch##; s# -fpch-preprocess##' \
    "$build/compile_commands.json" >"$commands/compile_commands.json"
out=$(printf '%s\n' "${files[@]}" | sort -u |
    xargs -r -P "$(nproc)" -n 1 clang-tidy -p "$commands" --quiet 2>/dev/null || true)
printf '%s\n' "$out" | grep -v '^$' || true
if grep -q 'warning:\|error:' <<<"$out"; then
    exit 1
fi
