#!/bin/bash
# SPDX-License-Identifier: MIT
# Speed and memory of libqel against Debian's libopenmpt, libmikmod and
# libmodplug on the same files, measured in one run by bench/peer_render
# (each library through its own public API, file bytes in memory, 44.1 kHz
# 16-bit stereo, no output written, no looping):
#   - render speed (audio seconds per CPU second of the render): our linear
#     against libopenmpt's 2-tap filter, our spline against its 4-tap filter,
#     and our linear against libmikmod's and libmodplug's defaults;
#   - load plus scan time against libopenmpt (its load and duration query);
#   - peak resident memory of a whole render against libopenmpt, as the rise
#     above the level before loading and as the process's whole peak.
# The engines alternate run by run; each figure is the median of the runs.
# Beside the per-file ratios (summarised by their median and lowest) it
# prints, per format and for all files, the ratio of sums: a collection's
# time is a sum, so one slow format weighs as much as it costs. Render times
# are taken for the same audio (our length over each engine's speed), since
# the engines may stop at slightly different ends.
#
#   bench/compare-peer.sh [-b BUILD_DIR] [-n RUNS] [-s MAX_SECONDS] [-a] [FILE...]
#
# Without files it takes the first two MOD, XM, S3M and IT files of the
# corpus ($QEL_CORPUS_DIR, or the shared folder beside the checkout); -a takes
# every file of those four folders. Missing Debian packages are installed and
# the benchmark tools built in BUILD_DIR (default build-bench, Release).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build-bench"
runs=5
max_seconds=120
all=0
while getopts "b:n:s:a" opt; do
    case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    s) max_seconds=$OPTARG ;;
    a) all=1 ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

need=()
command -v openmpt123 >/dev/null 2>&1 || need+=(openmpt123)
for pkg in libopenmpt-dev libmikmod-dev libmodplug-dev libbenchmark-dev pkg-config; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "compare-peer: installing ${need[*]}" >&2
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y "${need[@]}" >&2
fi

tool="$build/bench/peer_render"
if [ ! -x "$tool" ]; then
    echo "compare-peer: building $tool" >&2
    cmake -S "$here/.." -B "$build" -G Ninja -DQEL_BUILD_BENCH=ON -DQEL_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$build" --target peer_render >&2
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    corpus=${QEL_CORPUS_DIR:-}
    for c in "$here/../../shared/corpus" "$here/../../../shared/corpus"; do
        [ -z "$corpus" ] && [ -d "$c/files" ] && corpus=$c
    done
    corpus="$corpus/files"
    take=2
    [ "$all" -eq 1 ] && take=100000
    for format in mod xm s3m it; do
        while IFS= read -r f; do files+=("$f"); done < <(ls -1 "$corpus/$format"/* 2>/dev/null | head -"$take")
    done
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "compare-peer: no files given and no corpus found" >&2
    exit 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# CPU seconds of rendering `audio` seconds at `speed` audio seconds per second.
render_time() { awk -v a="$1" -v s="$2" 'BEGIN { printf "%.6f", (s > 0 ? a / s : 0) }'; }
add() { awk -v a="${1:-0}" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

# The measured variants: name, then peer_render's arguments before the file.
variants=("qel-linear|qel render -i linear" "openmpt-2tap|openmpt render -i linear"
    "mikmod|mikmod render" "modplug|modplug render"
    "qel-spline|qel render -i spline" "openmpt-4tap|openmpt render -i spline"
    "qel-load|qel load -n 5" "openmpt-load|openmpt load -n 5")

declare -A summary
# Sums of CPU seconds by engine and format ("all" for every file): key
# "ENGINE/FORMAT". The render engines are timed for our linear render's
# audio length; the load figures are load plus scan times.
declare -A sums
formats=()
sum_engines=(qel-linear openmpt-2tap mikmod modplug qel-spline openmpt-4tap qel-load openmpt-load)
printf "%-34s %8s %8s %8s %8s %8s %8s | %6s %6s %6s %6s | %7s %7s %6s | %7s %7s\n" file \
    qel-lin mpt-2tap mikmod modplug qel-spl mpt-4tap lin/mpt spl/mpt /mikmod /modplg \
    qel-ms mpt-ms mpt/qel qel-KiB mpt-KiB
for f in "${files[@]}"; do
    declare -A results=()
    ok=1
    for ((i = 0; i < runs && ok; i++)); do
        # Rotate the starting variant each run so no engine always goes first.
        for ((j = 0; j < ${#variants[@]}; j++)); do
            v=${variants[$(((i + j) % ${#variants[@]}))]}
            name=${v%%|*}
            # shellcheck disable=SC2086
            if ! line=$("$tool" ${v#*|} -s "$max_seconds" "$f" 2>/dev/null); then
                ok=0
                break
            fi
            if [[ $name == *-load ]]; then
                results[$name]+="$(echo "$line" | field load_ms) "
            else
                results[$name]+="$(echo "$line" | field speed) "
                results[$name-audio]+="$(echo "$line" | field audio_s) "
                results[$name-above]+="$(echo "$line" | field above_kib) "
                results[$name-peak]+="$(echo "$line" | field peak_kib) "
            fi
        done
    done
    if [ "$ok" -eq 0 ]; then
        printf "%-34s (an engine could not load it; skipped)\n" "$(basename "$f" | cut -c1-34)"
        continue
    fi
    declare -A m=()
    for k in "${!results[@]}"; do m[$k]=$(echo "${results[$k]}" | tr ' ' '\n' | grep . | median); done
    r_lin=$(ratio "${m[qel-linear]}" "${m[openmpt-2tap]}")
    r_spl=$(ratio "${m[qel-spline]}" "${m[openmpt-4tap]}")
    r_mik=$(ratio "${m[qel-linear]}" "${m[mikmod]}")
    r_mpl=$(ratio "${m[qel-linear]}" "${m[modplug]}")
    r_load=$(ratio "${m[openmpt-load]}" "${m[qel-load]}")
    printf "%-34s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f | %6s %6s %6s %6s | %7.2f %7.2f %6s | %7.0f %7.0f\n" \
        "$(basename "$f" | cut -c1-34)" "${m[qel-linear]}" "${m[openmpt-2tap]}" "${m[mikmod]}" \
        "${m[modplug]}" "${m[qel-spline]}" "${m[openmpt-4tap]}" "$r_lin" "$r_spl" "$r_mik" "$r_mpl" \
        "${m[qel-load]}" "${m[openmpt-load]}" "$r_load" "${m[qel-linear-above]}" "${m[openmpt-2tap-above]}"
    format=$(basename "$f")
    format=${format##*.}
    format=${format,,}
    [[ " ${formats[*]} " == *" $format "* ]] || formats+=("$format")
    audio=${m[qel-linear-audio]}
    for name in "${sum_engines[@]}"; do
        if [[ $name == *-load ]]; then
            t=$(awk -v ms="${m[$name]}" 'BEGIN { printf "%.6f", ms / 1000 }')
        else
            t=$(render_time "$audio" "${m[$name]}")
        fi
        for key in "$name/$format" "$name/all"; do sums[$key]=$(add "${sums[$key]:-0}" "$t"); done
    done
    summary[lin]+="$r_lin "
    summary[spl]+="$r_spl "
    summary[mik]+="$r_mik "
    summary[mpl]+="$r_mpl "
    summary[load]+="$r_load "
    summary[mem]+="$(ratio "${m[openmpt-2tap-above]}" "${m[qel-linear-above]}") "
    summary[peak]+="$(ratio "${m[openmpt-2tap-peak]}" "${m[qel-linear-peak]}") "
done

stat() {
    echo "${summary[$1]:-}" | tr ' ' '\n' | grep . | sort -g |
        awk '{ v[NR] = $1 } END { if (NR) printf "median %.2f, lowest %.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1] }'
}
echo
echo "render speed, ours over theirs (goal: >= 4 against libopenmpt, >= 1.5 against the others):"
echo "  linear / libopenmpt 2-tap:  $(stat lin)"
echo "  spline / libopenmpt 4-tap:  $(stat spl)"
echo "  linear / libmikmod default: $(stat mik)"
echo "  linear / libmodplug default: $(stat mpl)"
echo "load + scan, libopenmpt's time over ours (goal: >= 3): $(stat load)"
echo "peak memory of a render, libopenmpt's over ours (goal: >= 1):"
echo "  rise above the start: $(stat mem)"
echo "  whole process:        $(stat peak)"
echo
echo "ratio of sums, their total CPU time over ours (render: same audio length; load: load + scan):"
printf "  %-6s %8s %8s %8s %8s %8s | %9s %9s\n" format lin/mpt spl/mpt /mikmod /modplg load \
    qel-lin-s mpt-2tap-s
for format in "${formats[@]}" all; do
    s() { echo "${sums[$1/$format]:-0}"; }
    printf "  %-6s %8s %8s %8s %8s %8s | %9.3f %9.3f\n" "$format" \
        "$(ratio "$(s openmpt-2tap)" "$(s qel-linear)")" "$(ratio "$(s openmpt-4tap)" "$(s qel-spline)")" \
        "$(ratio "$(s mikmod)" "$(s qel-linear)")" "$(ratio "$(s modplug)" "$(s qel-linear)")" \
        "$(ratio "$(s openmpt-load)" "$(s qel-load)")" "$(s qel-linear)" "$(s openmpt-2tap)"
done
