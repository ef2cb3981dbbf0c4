#!/usr/bin/env bash
# Runs a program on a desktop of its own, as a user's clients meet it: an X server (Xvfb), a
# window manager (openbox), a session D-Bus and a sound server with a null sink (PulseAudio),
# then ends every one of them, and whatever the program left running, when the program ends.
# The system tray (trayer) is started by the program itself (DesktopDriver), which restarts it
# when an icon does not dock.
#
# Usage: desktop-session.sh [--screen WxHxD] program [arguments...]
# The exit status is the program's. A part that cannot start is said once; without the X server
# or the bus nothing runs, without the window manager or the sound server the program still runs.
# Every helper dies with this script (parent-death signal), also when it is killed outright, and
# the X server's end ends every X client the program started or left behind.
set -u

screen=1600x1200x24
if [ "${1:-}" = "--screen" ]; then
    screen=$2
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--screen WxHxD] program [arguments...]" >&2
    exit 2
fi

say() { echo "desktop-session: $*" >&2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-desktop.XXXXXX") || exit 1
chmod 700 "$dir"
# Marks every process started in this session, so that the end finds those left running.
export ZELVO_DESKTOP_SESSION="$dir"

# Runs a command in place of the calling (background) shell, to die with this script, also when
# this script is killed outright.
with_me() {
    if command -v setpriv >/dev/null 2>&1; then
        exec setpriv --pdeathsig KILL -- "$@"
    fi
    exec "$@"
}

pids=()
# Starts a helper in the background; its output goes to $dir/NAME.log.
launch() {
    local name=$1
    shift
    with_me "$@" >"$dir/$name.log" 2>&1 &
    pids+=($!)
}

# Waits up to $1 twentieths of a second for the command after it to succeed.
wait_for() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; ++i)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# Ends processes: TERM, then KILL for those still there after two seconds.
end_processes() {
    local pid
    for pid in "$@"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "$@"; do
        wait_for 40 gone "$pid" || kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}

# The processes that carry this session's mark, other than this script (and the grep that
# looks for them, gone by then).
marked() {
    local environ pid
    for environ in $(grep -lzxF "ZELVO_DESKTOP_SESSION=$dir" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" != "$$" ] && alive "$pid" && echo "$pid"
    done
}

program=
finish() {
    local rc=$1 pid left=()
    trap - EXIT INT TERM HUP
    [ -n "$program" ] && end_processes "$program"
    for pid in $(marked); do
        # Not this script's own helpers: ended below in their order.
        [[ " ${pids[*]} " == *" $pid "* ]] && continue
        left+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-80)")
        kill -KILL "$pid" 2>/dev/null
    done
    for entry in "${left[@]}"; do
        say "ended what the program left running: $entry"
    done
    end_processes "${pids[@]}"
    rm -rf "$dir"
    exit "$rc"
}
trap 'finish 1' EXIT
trap 'finish 130' INT
trap 'finish 143' TERM
trap 'finish 129' HUP

# The X server picks a free display itself and names it when it takes connections. It does not
# reset when its last client leaves: the probes below connect and leave before the window manager
# is up, and a reset drops a connection still being set up (openbox then found no display).
if ! command -v Xvfb >/dev/null 2>&1; then
    say "needs Xvfb"
    finish 1
fi
exec 3<>"$dir/display"
launch xvfb Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset
exec 3>&-
if ! wait_for 200 grep -q '^[0-9]' "$dir/display"; then
    say "the X server did not start: $(tail -n 3 "$dir/xvfb.log")"
    finish 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"

# The session bus: a real dbus-daemon, without activatable services, so that nothing starts
# behind the test's back.
cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
if ! command -v dbus-daemon >/dev/null 2>&1; then
    say "needs dbus-daemon for the session bus"
    finish 1
fi
launch bus dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"

if command -v openbox >/dev/null 2>&1; then
    launch wm openbox
    wm=$!
else
    wm=
    say "no window manager (needs openbox): windows are neither framed, stacked nor focused by one"
fi

# The sound server: its socket in this session's folder, no cookie, a sink that plays into
# nothing. Clients keep their own runtime folders, so they are told where it is.
sound=
if command -v pulseaudio >/dev/null 2>&1; then
    mkdir -m 700 "$dir/pulse"
    launch sound env HOME="$dir/pulse" XDG_RUNTIME_DIR="$dir/pulse" XDG_CONFIG_HOME="$dir/pulse" \
        pulseaudio --daemonize=no --use-pid-file=no -n --exit-idle-time=-1 \
        --load="module-null-sink sink_name=null" \
        --load="module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1"
    sound=$!
else
    say "no sound server (needs pulseaudio): sounds do not play"
fi

if ! wait_for 200 test -S "$dir/bus"; then
    say "the session bus did not start: $(tail -n 3 "$dir/bus.log")"
    finish 1
fi
if [ -n "$wm" ] && ! wait_for 200 xdotool get_desktop >/dev/null 2>&1; then
    say "the window manager did not start: $(tail -n 3 "$dir/wm.log"); the X server said: $(tail -n 5 "$dir/xvfb.log")"
    finish 1
fi
if [ -n "$sound" ]; then
    # Up once its socket is there; a server that ended is not waited for.
    settled() { test -S "$dir/pulse/native" || gone "$sound"; }
    if wait_for 200 settled && alive "$sound"; then
        export PULSE_SERVER="unix:$dir/pulse/native"
    else
        say "the sound server did not start, sounds do not play: $(grep '^E:' "$dir/sound.log" | tail -n 2)"
        end_processes "$sound"
    fi
fi

with_me "$@" &
program=$!
wait "$program"
rc=$?
program=
finish "$rc"
