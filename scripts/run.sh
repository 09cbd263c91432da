#!/usr/bin/env bash
# `make run` after the build: the dev service in the background when the settings point the
# page at this machine, then the page on the dev host, which prints the address to open.
# The launcher window takes the dev host's place once it exists and a display is available.
# Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."

service_port=$(node -e '
    const url = new URL(require("./config/settings.json").service_base_url);
    const local = ["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
    if (local) console.log(url.port || (url.protocol === "https:" ? 443 : 80));')
if [ -n "$service_port" ] && [ -f devservice/dist/src/main.js ]; then
    node devservice/dist/src/main.js --port "$service_port" &
    service=$!
    trap 'kill "$service" 2>/dev/null || true' EXIT
fi

build/dev/veltora-devhost serve --port "${PORT:-0}"
