#!/usr/bin/env bash
# Writes the README's pictures (skies, fog, global illumination) from headless runs of the demonstration: each run's
# first picture (the settings given, before the scripted panel changes) becomes docs/pictures/NAME.png.
# Usage: scripts/make-pictures.sh [path/to/quillon-fog-demo]
set -euo pipefail
demo=${1:-build/app/quillon-fog-demo}
out=docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

picture() {
  local name=$1; shift
  "$demo" --headless --frames 6 --out "$work/$name" "$@" >/dev/null
  cp "$work/$name/00-settings.png" "$out/$name.png"
  echo "$out/$name.png: $*"
}

fog=(--fog linear --fog-start 5 --fog-end 90 --fog-color 8899AA)
picture sky-procedural --sky procedural --fog off
picture sky-blank --sky blank --fog off
picture sky-fog-flat --sky procedural "${fog[@]}"
picture sky-fog-from-sky --sky procedural "${fog[@]}" --fog-sky on
picture sky-fog-sun --sky procedural "${fog[@]}" --fog-sky on --fog-sun FFD090C0 --fog-sun-exponent 4
picture fog-height --fog exp --fog-density 0.002 --fog-color 8899AA --fog-height 0.08 --fog-height-level 0 \
  --fog-height-falloff 0.5
picture fog-max-opacity "${fog[@]}" --fog-max-opacity 0.5
hut=(--fog off --angle 30 --model assets/hut.gltf --model-size 8)
picture gi-off "${hut[@]}"
picture gi-on "${hut[@]}" --gi 1 --gi-shadow 1 --gi-reflection 2
