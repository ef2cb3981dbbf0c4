#!/usr/bin/env bash
# Installs what is missing, builds, starts the stand-in server on a free port with the build's
# development certificate, and starts the client against it. The server stops with the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${ZELVO_BUILD_DIR:-build}

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-run.XXXXXX")
server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$run_dir"
}
trap stop_server EXIT

"$build_dir/zelvo-testserver" --port 0 \
    --cert "$build_dir/devca/server.pem" --key "$build_dir/devca/server.key" > "$run_dir/server.out" &
server_pid=$!

# The server's first line is "listening on 127.0.0.1:PORT".
port=
for _ in $(seq 100); do
    line=$(head -n 1 "$run_dir/server.out" 2>/dev/null || true)
    case "$line" in
        "listening on "*) port=${line##*:}; break ;;
    esac
    kill -0 "$server_pid" 2>/dev/null || { echo "zelvo-testserver did not start" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "zelvo-testserver did not report its port" >&2; exit 1; }
echo "stand-in server on 127.0.0.1:$port"

"$build_dir/zelvo" -t "127.0.0.1:$port" "$@"
