#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: installs what is missing, then builds and runs every
# test twice, optimised as a release is (-O3, build-test/) and with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), then the
# Windows plug-in under wine and the thread test under ThreadSanitizer
# (build-tsan/). Every build treats warnings as errors. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${TEST_PACKAGES[@]}"
jobs="$(nproc)"

run_suite() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

common=(-DQEL_BUILD_TESTS=ON -DQEL_BUILD_CLI=ON -DQEL_WERROR=ON)
run_suite build-test -DCMAKE_BUILD_TYPE=Release "${common[@]}" -DQEL_SANITIZE=OFF
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${common[@]}" -DQEL_SANITIZE=ON
# The Windows plug-in DLL, cross-built and run under wine.
tools/test-plugin.sh
tools/test-tsan.sh build-tsan
echo "all tests passed"
