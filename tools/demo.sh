#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and its example
# in build-demo/, and plays a module built in memory. Extra arguments go to
# the example (a file name writes the audio as a WAVE file).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${LIBRARY_PACKAGES[@]}"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF
cmake --build build-demo -j "$(nproc)"
./build-demo/examples/qel_play_memory "$@"
