#!/usr/bin/env bash
# Sets up the machine, builds the server and starts it on the project's small road network.
# Extra arguments go to the server, for example --bind 127.0.0.1:50052 or --vehicle NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVI_BUILD_TESTS=OFF -DTORVI_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target torvi-router-server

graph=data/sample/graph.vtrg
overlay=data/sample/overlay.spin
missing=0
for file in "$graph" "$overlay"; do
  if [ ! -f "$file" ]; then
    echo "run-server: missing $file: the small road network is not part of the project yet" >&2
    missing=1
  fi
done
if [ "$missing" = 1 ]; then exit 1; fi

exec "$build_dir/torvi-router/torvi-router-server" --graph "$graph" --overlay "$overlay" --config-dir config "$@"
