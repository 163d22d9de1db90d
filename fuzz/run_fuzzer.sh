#!/usr/bin/env bash
# Fuzzes the conversion for a while: fuzz/run_fuzzer.sh [SECONDS] [JOBS]
# Builds the fuzz preset (Clang, AddressSanitizer and UndefinedBehaviorSanitizer),
# works on a copy of the seed corpus in build/fuzz/corpus and keeps any crashing
# input in build/fuzz/crashes (worker logs: build/fuzz/fuzz-N.log).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
jobs=${2:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target raw15tga_fuzz
mkdir -p build/fuzz/corpus build/fuzz/crashes
# The seeds, beside what earlier runs found; a seed already there is kept.
for seed in fuzz/corpus/*; do
  [[ -e build/fuzz/corpus/${seed##*/} ]] || cp "$seed" build/fuzz/corpus/
done
parallel=()
if ((jobs > 1)); then
  parallel=(-jobs="$jobs" -workers="$jobs")
fi
cd build/fuzz
exec ./fuzz/raw15tga_fuzz -max_total_time="$seconds" "${parallel[@]}" \
  -artifact_prefix=crashes/ -print_final_stats=1 corpus
