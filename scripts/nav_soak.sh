#!/usr/bin/env bash
# Soak run of live navigation (about 11 minutes), outside the default test run:
#   scripts/nav_soak.sh [BUILD_DIR]   (a build with -DTORVI_BUILD_TESTS=ON; default build/test)
# One session for 10 minutes with GPS at 10 Hz and telemetry at 1 Hz, then 1,000 replaced
# sessions; prints the server's resident memory and threads at start and end and the largest
# gap between updates. TORVI_SOAK_SECONDS shortens the long session for a trial.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/test}
exec "$build_dir/torvi-router/torvi_router_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='NavigationSoak.*'
