#!/usr/bin/env bash
# PlanRoute soak on the real server: 64 calls in flight for 10 minutes over the synthetic
# million-node lattice, the compute node killed and restarted every 30 s. Not part of the test
# run. TORVI_SOAK_SECONDS and TORVI_SOAK_KILL_EVERY_S change the duration and the period.
#   scripts/load-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVI_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --parallel 4 --target bench_plan_route_soak
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build_dir/torvi-router/bench_plan_route_soak"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
