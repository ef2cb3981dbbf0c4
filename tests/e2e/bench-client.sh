#!/usr/bin/env bash
# Prints what a user of the real client feels, against the stand-in server on a desktop like a
# user's (tests/desktop-session.sh):
# start-up times (to the login window, and to the contact list with a stored session), the
# memory (RSS, PSS, USS) step by step up to a chat window of 1,000 messages (with a bare web view for
# reference), and the GUI thread's stalls while signing in, sending 100 texts into a group,
# receiving a 1,000-message history, uploading a 64 MiB file and receiving a contact's 1 MB
# texts. Reports; asserts nothing.
# Usage: tests/e2e/bench-client.sh [build folder]   (a Release build measures the product)
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-${ZELVO_BUILD_DIR:-build}}
cmake --build "$build_dir" -j2 --target zelvo zelvo_e2e_bench > /dev/null
exec tests/isolate.sh --plain tests/desktop-session.sh --screen 1600x1280x24 \
    env QT_QPA_PLATFORM=xcb TZ=UTC "$build_dir/tests/e2e/zelvo_e2e_bench"
