#!/bin/sh
# Runs the configuration window page tests in headless Chromium.
# Dependencies come from the committed lock file; no browser is downloaded.
set -eu
cd "$(dirname "$0")"
stamp=node_modules/.package-lock.json
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
exec node --test --test-concurrency=1 "$@"
