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
# No test starts a sound server of its own (a desktop-session.sh run brings one).
printf 'autospawn = no\n' >"$root/pulse-client.conf"
export PULSE_CLIENTCONFIG="$root/pulse-client.conf"
# --plain: a program that is not a QtTest one (no test log to look into).
if [ "${1:-}" = "--plain" ]; then
    shift
    "$@"
    rc=$?
    rm -rf "$root"
    exit $rc
fi
# A second copy of the test log, to look for critical messages in (QtTest 5 marks them
# QSYSTEM): the thread checks log at that level, and a test during which one is logged
# (and not expected with QTest::ignoreMessage) fails.
"$@" -o -,txt -o "$root/test.log,txt"
rc=$?
if grep -Eq '^(QSYSTEM|QCRITICAL)' "$root/test.log" 2>/dev/null; then
    echo "FAIL: critical messages were logged:"
    grep -E '^(QSYSTEM|QCRITICAL)' "$root/test.log"
    [ "$rc" -eq 0 ] && rc=1
fi
rm -rf "$root"
exit $rc
