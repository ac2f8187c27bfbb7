#!/usr/bin/env bash
# Installs what is needed, checks the format, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (labels unit, integration, ui). Extra arguments go to ctest,
# e.g. scripts/test.sh -L unit  or  scripts/test.sh -R Deflate.
# scripts/test.sh -L fuzz runs the libFuzzer targets instead (clang build, 20 s each).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/format-check.sh
# Share the compiler cache between checkouts of this repository.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# `-L fuzz` runs every libFuzzer target for 20 s (VANTREL_FUZZ_SECONDS) from its seed corpus, in the
# clang `fuzz` build whose libraries carry the fuzzer's coverage and the sanitizers. The default run
# has no test with that label: it runs each target only over its seeds and 20,000 mutations.
previous=""
for arg in "$@"; do
  if [[ ( "$previous" == "-L" || "$previous" == "--label-regex" ) && "$arg" == "fuzz" ]]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz --target fuzz-targets
    exec ctest --preset fuzz -j "$(nproc)" "$@"
  fi
  previous=$arg
done

cmake --preset debug-asan >/dev/null
cmake --build --preset debug-asan

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
ctest --preset debug-asan -j "$jobs" "$@"
