#!/usr/bin/env bash
# Installs what Mizarel needs (Debian 12), builds it, prepares the working
# directory run/ from template/ on first use, and starts the chart there
# together with the demo fetcher.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIZAREL_TESTS=OFF -DMIZAREL_BENCH=OFF >/dev/null
cmake --build build -j2 --target mizarel quorvane

./scripts/prepare-workdir.sh "$ROOT/run" "$ROOT/build"
cd "$ROOT/run"
exec "$ROOT/build/mizarel"
