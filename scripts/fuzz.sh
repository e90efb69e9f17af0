#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and UBSan, and runs it:
#   scripts/fuzz.sh graph|overlay|charger_json [SECONDS] [extra libFuzzer options...]
# The corpus lives in build/fuzz/corpus/<target> and grows across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-300}
shift $(($# < 2 ? $# : 2))
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTORVI_BUILD_FUZZ=ON -DTORVI_SANITIZE=ON -DTORVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" "fuzz_${target}_seeds"
corpus=$build/corpus/$target
mkdir -p "$corpus"
program=$(find "$build" -type f -name "fuzz_$target" -perm -u+x | head -n 1)
"${program}_seeds" "$corpus"
exec "$program" -max_total_time="$seconds" -max_len=4096 "$@" "$corpus"
