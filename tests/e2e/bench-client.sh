#!/usr/bin/env bash
# Prints the real client's start-up time (process start to the login window, median of five
# cold starts) and its peak resident memory with 50 contacts and a chat window of 1,000
# messages, against the stand-in server under xvfb-run. Reports; asserts nothing.
# Usage: tests/e2e/bench-client.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-${ZELVO_BUILD_DIR:-build}}
cmake --build "$build_dir" -j2 --target zelvo zelvo_e2e_bench > /dev/null
exec tests/isolate.sh --plain xvfb-run -a -s "-screen 0 1600x1200x24" \
    env QT_QPA_PLATFORM=xcb TZ=UTC "$build_dir/tests/e2e/zelvo_e2e_bench"
