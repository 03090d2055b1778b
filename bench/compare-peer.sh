#!/bin/bash
# Render speed of libqel against libopenmpt (Debian's openmpt123) on the same
# files at matched interpolation: our linear against its 2-tap filter, our
# spline against its 4-tap filter. Both render 44.1 kHz 16-bit stereo to a
# stream (to /dev/null when timed); speed is seconds of audio per CPU second
# (user + system) of the whole process, loading included. The two alternate
# run by run and each side's median is reported.
#
#   bench/compare-peer.sh [-b BUILD_DIR] [-n RUNS] [-s MAX_SECONDS] [FILE...]
#
# Without files it takes the first two MOD, XM, S3M and IT files of the
# corpus ($QEL_CORPUS_DIR, or the shared folder beside the checkout).
# Build first: cmake -B build-bench -DQEL_BUILD_BENCH=ON
# -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-bench"
runs=5
max_seconds=120
while getopts "b:n:s:" opt; do
    case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    s) max_seconds=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

tool="$build/bench/qel_render_time"
if [ ! -x "$tool" ]; then
    echo "compare-peer: $tool not found; build with -DQEL_BUILD_BENCH=ON" >&2
    exit 1
fi
if ! command -v openmpt123 >/dev/null 2>&1; then
    echo "compare-peer: installing openmpt123" >&2
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y openmpt123 >&2
    else
        sudo apt-get install -y openmpt123 >&2
    fi
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    corpus=${QEL_CORPUS_DIR:-}
    for c in "$here/../../shared/corpus" "$here/../../../shared/corpus"; do
        [ -z "$corpus" ] && [ -d "$c/files" ] && corpus=$c
    done
    corpus="$corpus/files"
    for format in mod xm s3m it; do
        while IFS= read -r f; do files+=("$f"); done < <(ls -1 "$corpus/$format"/* 2>/dev/null | head -2)
    done
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "compare-peer: no files given and no corpus found" >&2
    exit 1
fi

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# CPU seconds (user + system) of a command whose output goes to /dev/null.
cpu() {
    local TIMEFORMAT='%3U %3S'
    { time "$@" >/dev/null 2>/dev/null; } 2>"$timing"
    awk '{ cpu = $1 + $2; printf "%.4f\n", cpu < 0.001 ? 0.001 : cpu }' "$timing"
}

# Seconds of 44.1 kHz 16-bit stereo audio a command writes (an untimed run).
audio_seconds() { "$@" 2>/dev/null | wc -c | awk '{ printf "%.3f\n", $1 / 176400 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-48s %-7s %12s %12s %7s\n" file interp "qel x_rt" "openmpt x_rt" ratio
ratios=()
for f in "${files[@]}"; do
    for pair in "linear 2" "spline 4"; do
        set -- $pair
        ours_cmd=("$tool" -i "$1" -s "$max_seconds" -o "$f")
        peer_cmd=(openmpt123 --quiet --batch --stdout --samplerate 44100 --channels 2 --no-float
            --dither 0 --filter "$2" --end-time "$max_seconds" "$f")
        ours_len=$(audio_seconds "${ours_cmd[@]}")
        peer_len=$(audio_seconds "${peer_cmd[@]}")
        ours=()
        peer=()
        for ((i = 0; i < runs; i++)); do
            ours+=("$(awk -v a="$ours_len" -v c="$(cpu "${ours_cmd[@]}")" 'BEGIN { printf "%.1f", a / c }')")
            peer+=("$(awk -v a="$peer_len" -v c="$(cpu "${peer_cmd[@]}")" 'BEGIN { printf "%.1f", a / c }')")
        done
        mo=$(printf "%s\n" "${ours[@]}" | median)
        mp=$(printf "%s\n" "${peer[@]}" | median)
        ratio=$(awk -v a="$mo" -v b="$mp" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
        ratios+=("$ratio")
        printf "%-48s %-7s %12s %12s %7s\n" "$(basename "$f" | cut -c1-48)" "$1" "$mo" "$mp" "$ratio"
    done
done
printf "median ratio: %s\n" "$(printf "%s\n" "${ratios[@]}" | median)"
