#!/usr/bin/env bash
# Installs what is missing, builds, starts the stand-in server with the build's development
# certificate and service key, and starts the client against it. The server stops with the
# client. It keeps its accounts, chats and files in a state folder under the user's data folder
# and comes back on the port of its last run, so the next run finds the account again.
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

state_dir=${ZELVO_SERVER_STATE:-${XDG_DATA_HOME:-$HOME/.local/share}/zelvo-testserver}
mkdir -p "$state_dir"
service_key=()
[ -f "$build_dir/devca/service.key" ] && service_key=(--service-key "$build_dir/devca/service.key")
"$build_dir/zelvo-testserver" --state "$state_dir" "${service_key[@]}" \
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
