#!/usr/bin/env bash
# `make run` after the build: the dev service in the background when the settings point the
# page at this machine (approving sign-ins by itself), then the launcher window when a display
# is available, else the page on the dev host, which prints the address to open.
# Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."

service_port=$(node -e '
    const url = new URL(require("./config/settings.json").service_base_url);
    const local = ["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
    if (local) console.log(url.port || (url.protocol === "https:" ? 443 : 80));')
if [ -n "$service_port" ] && [ -f devservice/dist/src/main.js ]; then
    node devservice/dist/src/main.js --port "$service_port" --auto-approve &
    service=$!
    trap 'kill "$service" 2>/dev/null || true' EXIT
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    build/dev/veltora-launcher
else
    echo "No display: serving the page instead. Open the address below in a browser."
    build/dev/veltora-devhost serve --port "${PORT:-0}"
fi
