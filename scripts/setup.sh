#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the launcher.
# Safe to run again: quick when nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake pkg-config git
    nlohmann-json3-dev libsodium-dev libbrotli-dev libcurl4-openssl-dev libsecret-1-dev libwebkit2gtk-4.1-dev
    libcpp-httplib-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth imagemagick chromium
)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm projects: install from the lock file when node_modules is missing or older than it.
for project in ui devservice tests/e2e; do
    [ -f "$project/package-lock.json" ] || continue
    stamp="$project/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$project/package-lock.json" -nt "$stamp" ]; then
        echo "setup: npm ci in $project"
        (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
    fi
done
