#!/usr/bin/env bash
# Sets up the machine, builds everything the tests need and runs the whole test suite, then
# builds and runs it once more under AddressSanitizer and UndefinedBehaviorSanitizer.
# TORVI_SKIP_SANITIZE=1 skips the second pass (for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVI_BUILD_TESTS=ON -DTORVI_BUILD_BENCH=OFF
ctest --test-dir build/test --output-on-failure --parallel "$(nproc)"

if [ "${TORVI_SKIP_SANITIZE:-0}" != 1 ]; then
  bash scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVI_BUILD_TESTS=ON \
    -DTORVI_BUILD_BENCH=OFF -DTORVI_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure --parallel "$(nproc)"
fi
