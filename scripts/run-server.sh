#!/usr/bin/env bash
# Sets up the machine, builds the server and starts it on the project's small road network.
# Extra arguments go to the server, for example --bind 127.0.0.1:50052 or --vehicle NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=build/release
# The demo network generator lives with the test writers, so the tree is configured with them.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVI_BUILD_TESTS=ON -DTORVI_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target torvi-router-server make-demo-network

# The demo network is written again whenever the generator is newer than any of its files (or one is
# missing), so a checkout that ran this before picks up a changed demo network; files left as they
# are stay safe for a server already running on them.
network=data/sample
generator=$build_dir/tools/spine-overlay/make-demo-network
for file in graph.vtrg overlay.spin chargers.json; do
  if [ "$generator" -nt "$network/$file" ]; then
    "$generator" "$network"
    break
  fi
done

exec "$build_dir/torvi-router/torvi-router-server" --graph "$network/graph.vtrg" --overlay "$network/overlay.spin" \
  --charger-json "$network/chargers.json" --config-dir config "$@"
