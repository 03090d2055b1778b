#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for SECONDS (default 900) at once, spread over the
# machine's cores: each unpacker, converter and WAVE target gets one worker
# and the load-and-play pipeline the remaining cores. Working corpora and
# logs go to OUT (default build-fuzz/runs); seeds come from the fixture
# writers and from the real-module corpus (files up to 256 KiB).
# A worker that stops on a finding starts again for the rest of its time
# (its findings stay in OUT/<target>/findings). QEL_FUZZ_JOBS overrides the
# number of cores used.
# Usage: fuzz/run-all.sh [SECONDS] [BUILD_DIR] [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-900}"
build="${2:-build-fuzz}"
out="${3:-$build/runs}"
# The corpus lies beside the checkout (../shared/corpus), or one level further
# up for a checkout in a folder of worktrees.
corpus="${QEL_CORPUS_DIR:-$(pwd)/../shared/corpus}"
[ -d "$corpus" ] || corpus="$(pwd)/../../shared/corpus"
cores="${QEL_FUZZ_JOBS:-$(nproc)}"

if [ ! -x "$build/fuzz/fuzz_pipeline" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF -DQEL_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"
mkdir -p "$out/seeds"
"$build/fuzz/qel_make_seeds" "$out/seeds"

# seed_from TARGET FOLDER...: corpus files of those folders become seeds.
seed_from() {
    local target="$1" folder
    shift
    mkdir -p "$out/seeds/$target"
    for folder in "$@"; do
        [ -d "$corpus/files/$folder" ] || continue
        find "$corpus/files/$folder" -type f -size -257k -exec cp -n {} "$out/seeds/$target/" \;
    done
}
seed_from pipeline mod xm s3m it med_mmd mtm soundtracker15 startrekker_flt4 \
    packed_player61a packed_player60a rad hsc amusic_amd
seed_from agreement mod xm s3m it med_mmd mtm soundtracker15 startrekker_flt4 rad hsc
seed_from converters packed_player60a packed_player61a packed_prorunner2 packed_trackerpacker3
seed_from depack_powerpacker powerpacker_pp20
mkdir -p "$out/seeds/depack_mmcmp" "$out/seeds/depack_xpk_sqsh" "$out/seeds/wave"

targets=()
for t in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
single=$((${#targets[@]} - 1))
pipeline_workers=$((cores - single))
[ "$pipeline_workers" -ge 1 ] || pipeline_workers=1

# run TARGET WORKER: one libFuzzer process on the target's shared corpus
# (workers of one target pick up each other's finds through -reload).
run() {
    local target="$1" worker="$2"
    local dir="$out/$target"
    local end=$((SECONDS + seconds)) left restarts=0
    mkdir -p "$dir/corpus" "$dir/findings"
    : >"$dir/log.$worker"
    : >"$dir/cpu.$worker"
    while left=$((end - SECONDS)) && [ "$left" -gt 0 ] && [ "$restarts" -lt 50 ]; do
        /usr/bin/time -a -o "$dir/cpu.$worker" -f "%U %S" \
            "$build/fuzz/fuzz_$target" "$dir/corpus" "$out/seeds/$target" \
            -dict=fuzz/formats.dict -max_total_time="$left" -timeout=60 -rss_limit_mb=1536 \
            -malloc_limit_mb=512 -max_len=262144 -reload=1 -print_final_stats=1 \
            -artifact_prefix="$dir/findings/" >>"$dir/log.$worker" 2>&1 || true
        restarts=$((restarts + 1))
    done
}

# A small quarantine keeps each worker's memory modest on a shared machine.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32:malloc_context_size=12}"
pids=()
for target in "${targets[@]}"; do
    workers=1
    [ "$target" = pipeline ] && workers="$pipeline_workers"
    for w in $(seq 1 "$workers"); do
        run "$target" "$w" &
        pids+=($!)
    done
done
for pid in "${pids[@]}"; do wait "$pid"; done

# Summary: executions and findings per target.
printf '%-20s %8s %10s %14s %9s\n' target workers cpu_min executions findings
for target in "${targets[@]}"; do
    dir="$out/$target"
    # Per run segment (a worker restarts after a finding): its final
    # count, or the last progress line when it stopped on a finding.
    execs=$(cat "$dir"/log.* | awk '
        /^INFO: Seed:/ { s += last; last = 0 }
        /^#[0-9]+/ { n = substr($1, 2) + 0; if (n > last) last = n }
        /^stat::number_of_executed_units/ { last = $2 + 0 }
        END { print s + last }')
    n=$(ls "$dir"/log.* | wc -l)
    found=$(find "$dir/findings" -type f | wc -l)
    cpu=$(cat "$dir"/cpu.* | awk '/^[0-9.]+ [0-9.]+$/ {s += $1 + $2} END {printf "%.1f", s / 60}')
    printf '%-20s %8s %10s %14s %9s\n' "$target" "$n" "$cpu" "$execs" "$found"
done
