#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each for a
# while (default 60 s, two at a time). A crashing input is left in BUILD_DIR/fuzz/<target>/.
#   scripts/fuzz.sh [seconds] [ctest -R regex]
# Environment: BUILD_DIR (default build-fuzz), JOBS (default 2).
set -euo pipefail

SECONDS_EACH="${1:-60}"
FILTER="${2:-}"
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$SOURCE_DIR/build-fuzz}"
JOBS="${JOBS:-2}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DZELVO_FUZZ=ON -DZELVO_FUZZ_SECONDS="$SECONDS_EACH" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
targets=(fuzz_protocol fuzz_httprespone fuzz_socks5 fuzz_filemessage fuzz_chatevent fuzz_cryptofile)
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}"
cd "$BUILD_DIR"
args=(-L fuzz -j2 --output-on-failure)
if [ -n "$FILTER" ]; then
    args+=(-R "$FILTER")
fi
ctest "${args[@]}"
