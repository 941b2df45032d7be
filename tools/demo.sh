#!/usr/bin/env bash
# Installs what kelo needs, builds it, writes the sample pair and opens the viewer on it, with the
# compare sequence attached by the sample's start-up script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the viewer, its man page and the sample maker: the tests, fuzz targets and benchmarks are
# not needed here (cmake --install build/release then installs kelo, kelo-probe and kelo.1).
cmake --build build/release -j "$(nproc)" --target kelo manpage make_sample
mkdir -p build/sample
./build/release/make_sample build/sample
exec ./build/release/kelo build/sample/main.yuv 352x288 420
