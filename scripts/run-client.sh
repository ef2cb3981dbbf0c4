#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${ZELVO_BUILD_DIR:-build}
exec "$build_dir/zelvo" "$@"
