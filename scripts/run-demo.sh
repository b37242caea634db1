#!/usr/bin/env bash
# Runs the demonstration in a window when a display is there, otherwise headless,
# writing PNG frames into frames/ and printing the frame statistics.
set -euo pipefail
demo=$1; shift
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo" "$@"
fi
exec "$demo" --headless --frames 300 --out frames "$@"
