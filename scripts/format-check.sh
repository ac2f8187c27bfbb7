#!/usr/bin/env bash
# Fails when a C or C++ file of ours is not in the project's format (.clang-format).
# scripts/format-check.sh --fix rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z --cached --others --exclude-standard -- '*.c' '*.h' '*.cpp' |
    xargs -0 -r clang-format "${mode[@]}"
