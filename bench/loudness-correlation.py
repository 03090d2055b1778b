#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# How closely libqel's renders follow libopenmpt's: for each MOD, XM, S3M and
# IT file of the corpus, both render the song once (44.1 kHz, linear
# interpolation, mono sum, 16-bit), each render is cut into 100 ms windows,
# and the Pearson correlation of the two RMS loudness envelopes is taken.
# A pitch or timing fault shows as a drift of the envelopes against each
# other; a file below 0.95 is worth a look with a third player before
# blaming either side, so with -p the same is done against libmodplug or
# libmikmod (bench/peer_pcm, built with -DQEL_BUILD_BENCH=ON) and each line
# also shows ours against that peer and libopenmpt against that peer.
#
#   bench/loudness-correlation.py [-q QEL_CLI] [-p modplug|mikmod] [-t PEER_PCM]
#                                 [-s MAX_SECONDS] [-l] [FILE...]
#
# Without files it takes every file of the corpus's mod, xm, s3m and it
# folders ($QEL_CORPUS_DIR, or the shared folder beside the checkout). It
# prints one line per file (against libopenmpt; with -p then ours against
# the peer and libopenmpt against the peer) and then the median, the lowest correlation and
# the count below 0.95; with a second peer also the count below 0.95 against
# both peers. -l prints only the summary. Needs openmpt123 (apt-get install
# -y openmpt123); -p needs libmodplug-dev and libmikmod-dev for peer_pcm.
import argparse
import array
import math
import os
import statistics
import subprocess
import sys

RATE = 44100
WINDOW = RATE // 10


def pcm(cmd, limit):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    a = array.array('h')
    a.frombytes(out[: len(out) // 2 * 2])
    if sys.byteorder != 'little':
        a.byteswap()
    return a[: limit * RATE]


def envelope(a):
    e = []
    for i in range(0, len(a) - WINDOW + 1, WINDOW):
        w = a[i : i + WINDOW]
        e.append(math.sqrt(sum(x * x for x in w) / WINDOW))
    return e


def correlation(x, y):
    n = min(len(x), len(y))
    if n < 2:
        return None
    x, y = x[:n], y[:n]
    mx, my = sum(x) / n, sum(y) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, y))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in y)
    if sxx == 0 or syy == 0:
        return None
    return sxy / math.sqrt(sxx * syy)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument('-q', default=os.path.join(here, '..', 'build', 'cli', 'qel'))
    p.add_argument('-p', choices=('modplug', 'mikmod'))
    p.add_argument('-t', default=os.path.join(here, '..', 'build', 'bench', 'peer_pcm'))
    p.add_argument('-s', type=int, default=600)
    p.add_argument('-l', action='store_true')
    p.add_argument('files', nargs='*')
    args = p.parse_args()
    files = args.files
    if not files:
        corpus = os.environ.get('QEL_CORPUS_DIR', os.path.join(here, '..', '..', 'shared', 'corpus'))
        for d in ('mod', 'xm', 's3m', 'it'):
            folder = os.path.join(corpus, 'files', d)
            if os.path.isdir(folder):
                files += [os.path.join(folder, f) for f in sorted(os.listdir(folder))]
    results = []
    for f in files:
        ours = pcm([args.q, 'render', '--rate', str(RATE), '--mono', '--interp', 'linear', '--raw',
                    '-o', '-', f], args.s)
        theirs = pcm(['openmpt123', '--quiet', '--batch', '--stdout', '--samplerate', str(RATE), '--channels',
                      '1', '--filter', '2', '--no-float', '--repeat', '0', '--force', f], args.s)
        e_ours, e_theirs = envelope(ours), envelope(theirs)
        r = correlation(e_ours, e_theirs)
        if r is None:
            if not args.l:
                print(f'{os.path.basename(f)}: no comparison (one render silent or empty)')
            continue
        r2 = r3 = None
        if args.p:
            e_peer = envelope(pcm([args.t, args.p, '-r', str(RATE), '-s', str(args.s), f], args.s))
            r2, r3 = correlation(e_ours, e_peer), correlation(e_theirs, e_peer)
        results.append((r, f, r2))
        if not args.l:
            extra = ''
            if args.p:
                extra = ' '.join('  -   ' if v is None else f'{v:.4f}' for v in (r2, r3)) + ' '
            print(f'{r:.4f} {extra}{os.path.basename(f)}')
    if not results:
        return 1
    rs = [r for r, _, _ in results]
    low = min(results, key=lambda x: x[0])
    line = (f'files {len(rs)}  median {statistics.median(rs):.4f}  lowest {low[0]:.4f} '
            f'({os.path.basename(low[1])})  below 0.95: {sum(r < 0.95 for r in rs)}')
    if args.p:
        both = sum(r < 0.95 and (r2 is None or r2 < 0.95) for r, _, r2 in results)
        line += f'  below 0.95 against {args.p} too: {both}'
    print(line)
    return 0


if __name__ == '__main__':
    sys.exit(main())
