#!/usr/bin/env bash
# The demonstration's frame rates as a user sees them, after the benchmarks: in a window under Xvfb with the panel
# drawn, and headless with every frame read back. Run on a machine doing nothing else: both share its cores with
# the software rasterizer.
set -euo pipefail
demo=$1
seconds=${2:-10}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

window=$(xvfb-run -a -s "-screen 0 1024x768x24" "$demo" --seconds "$seconds" | grep '^window:')
headless=$("$demo" --headless --frames $((seconds * 60)) --out "$out" | grep '^frames/second:')

echo "window (Xvfb, panel drawn):       ${window#window: }"
echo "headless (read back every frame): ${headless#frames/second: }"
