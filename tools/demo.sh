#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what is missing, builds the library and the qel
# command-line player in build-demo/, renders the bundled demo module to
# demo.wav and prints what the module holds.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${LIBRARY_PACKAGES[@]}" "${CLI_PACKAGES[@]}"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_CLI=ON
cmake --build build-demo -j "$(nproc)"
./build-demo/cli/qel render examples/demo.mod -o demo.wav
echo "wrote demo.wav"
./build-demo/cli/qel info examples/demo.mod
