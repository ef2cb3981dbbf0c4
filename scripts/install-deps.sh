#!/usr/bin/env bash
# Installs every Debian package the client, its tests and the stand-in server need.
# Idempotent: does nothing when all are present, runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
    cmake g++ pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools qttranslations5-l10n
    libqt5webkit5-dev libqt5svg5-dev
    qtmultimedia5-dev libqt5multimedia5-plugins gstreamer1.0-plugins-good libgstreamer1.0-dev
    # Sounds play through PulseAudio; the client asks it whether a sound server is there
    libpulse-dev
    libsqlcipher-dev libsodium-dev
    libboost-dev libboost-system-dev
    libssl-dev openssl zlib1g-dev
    xvfb xauth dbus
    libbenchmark-dev curl
    # The fonts a Linux desktop ships, so that layout costs and text fit are measured as users
    # meet them: the colour emoji font, and CJK (Noto, as desktops have it; MicroHei besides)
    fonts-noto-color-emoji fonts-noto-cjk fonts-wqy-microhei
    tinyproxy dante-server
    xdotool trayer
    # The end-to-end desktop (tests/desktop-session.sh): a window manager, a sound server with a
    # null sink and its client tool; the driver asks the X server itself (libxcb)
    openbox pulseaudio pulseaudio-utils libxcb1-dev
    # Reliability: libFuzzer (clang and its runtime) for scripts/fuzz.sh
    clang libclang-rt-14-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The proxy daemons are started by the tests on their own ports, never as system services.
for svc in tinyproxy danted; do
    if command -v systemctl >/dev/null 2>&1; then
        $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
    fi
    $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
