#!/usr/bin/env bash
# Runs one test program with its own temporary HOME and XDG folders, so that
# nothing touches the real home and test programs never see each other's files.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-test.XXXXXX")
chmod 700 "$root"
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export TMPDIR="$root/tmp"
"$@"
rc=$?
rm -rf "$root"
exit $rc
