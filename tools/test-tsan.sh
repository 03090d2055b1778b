#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The thread test under ThreadSanitizer: builds the library and the
# robustness tests with -fsanitize=thread (build-tsan/) and runs the test of
# eight contexts rendering at once. Exits non-zero on a data race or a
# difference.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-tsan}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON \
    -DQEL_BUILD_TESTS=ON -DQEL_BUILD_CLI=OFF -DQEL_WERROR=ON
cmake --build "$dir" -j "$(nproc)" --target qel_robustness_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$dir/tests/qel_robustness_tests" --gtest_filter='Threads.*'
echo "thread test passed under ThreadSanitizer"
