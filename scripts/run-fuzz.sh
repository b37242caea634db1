#!/usr/bin/env bash
# Runs each fuzz target for a bounded time and reports executions, coverage and crashes. Inputs may grow to 1 MiB,
# so that long chains, cube maps and volumes stay within reach.
# Usage: run-fuzz.sh BUILD_DIR SECONDS TARGET...
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 seconds=$2
shift 2
corpus=$build/fuzz-corpus
crashes=fuzz/crashes
mkdir -p "$crashes" "$corpus/seeds/fuzz_dds" "$corpus/seeds/fuzz_tga" "$corpus/seeds/fuzz_convert" \
  "$corpus/seeds/fuzz_filer" "$corpus/seeds/fuzz_scene_filer" "$corpus/seeds/fuzz_q3d" "$corpus/seeds/fuzz_material_def" \
  "$corpus/seeds/fuzz_assimp_obj" "$corpus/seeds/fuzz_assimp_gltf" "$corpus/seeds/fuzz_skybox"
"$build/fuzz/fuzz_seeds" "$corpus/seeds/fuzz_dds" "$corpus/seeds/fuzz_tga" "$corpus/seeds/fuzz_convert" \
  "$corpus/seeds/fuzz_filer" "$corpus/seeds/fuzz_scene_filer" "$corpus/seeds/fuzz_q3d" "$corpus/seeds/fuzz_material_def" \
  "$corpus/seeds/fuzz_assimp_obj" "$corpus/seeds/fuzz_assimp_gltf" "$corpus/seeds/fuzz_skybox"

status=0
summary=""
for target in "$@"; do
  mkdir -p "$corpus/$target"
  log=$build/$target.log
  before=$(ls "$crashes" | wc -l)
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=1048576 -rss_limit_mb=2048 \
    -malloc_limit_mb=1200 -timeout=20 -artifact_prefix="$crashes/$target-" \
    "$corpus/$target" "$corpus/seeds/$target" >"$log" 2>&1
  rc=$?
  after=$(ls "$crashes" | wc -l)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  line="$target: ${execs:-0} executions, coverage ${cov:-0} edges (${ft:-0} features), $((after - before)) crashes"
  echo "$line"
  summary+="$line"$'\n'
  if [ "$rc" -ne 0 ] || [ "$after" -ne "$before" ]; then
    status=1
    tail -40 "$log"
  fi
done
printf '\n%s' "$summary"
exit $status
