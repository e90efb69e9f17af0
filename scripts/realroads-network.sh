#!/usr/bin/env bash
# Builds a real-road network with the shared kit beside the checkout:
# scripts/realroads-network.sh OUT [kit options...]. Without the kit it says so and leaves OUT
# empty, so that the real-road tests skip, except in CI, where the kit is always there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kit=$root/../shared/realroads/build.sh
if [[ ! -f $kit ]]; then
  if [[ ${CI:-} == true ]]; then echo "real-road kit not found at $kit" >&2; exit 1; fi
  echo "real-road kit not found at $kit: the real-road tests skip"
  exit 0
fi
bash "$kit" "$@"
