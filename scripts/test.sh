#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVI_BUILD_TESTS=ON
ctest --test-dir build/test --output-on-failure --parallel "$(nproc)"
