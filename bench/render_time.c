/* SPDX-License-Identifier: MIT */
/* Renders a module at 44.1 kHz, 16-bit stereo, until its end (or a time
 * limit) and reports the audio seconds and the CPU seconds the render took.
 * Optionally writes the raw PCM to standard output, so that it can be timed
 * like any other command-line renderer. Uses only the public header.
 *
 *   qel_render_time [-i nearest|linear|spline] [-s seconds] [-o] FILE
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qel.h"

static double cpu_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int usage(void) {
    fprintf(stderr, "usage: qel_render_time [-i nearest|linear|spline] [-s seconds] [-o] FILE\n");
    return 2;
}

int main(int argc, char **argv) {
    const int rate = 44100;
    int interp = QEL_INTERP_LINEAR, write_pcm = 0;
    long max_seconds = 600;
    const char *path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-i") && i + 1 < argc) {
            const char *k = argv[++i];
            if (!strcmp(k, "nearest"))
                interp = QEL_INTERP_NEAREST;
            else if (!strcmp(k, "linear"))
                interp = QEL_INTERP_LINEAR;
            else if (!strcmp(k, "spline"))
                interp = QEL_INTERP_SPLINE;
            else
                return usage();
        } else if (!strcmp(argv[i], "-s") && i + 1 < argc) {
            max_seconds = strtol(argv[++i], NULL, 10);
            if (max_seconds <= 0) return usage();
        } else if (!strcmp(argv[i], "-o")) {
            write_pcm = 1;
        } else if (argv[i][0] != '-' && !path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();

    qel_context ctx = qel_create_context();
    if (!ctx) return 1;
    const double start = cpu_seconds();
    if (qel_load_module(ctx, path) != 0 || qel_start_player(ctx, rate, 0) != 0) {
        fprintf(stderr, "qel_render_time: cannot load %s\n", path);
        qel_free_context(ctx);
        return 1;
    }
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION, interp);
    long frames = 0;
    qel_frame_info_record fi;
    while (frames < rate * max_seconds && qel_play_frame(ctx) == 0) {
        qel_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        frames += fi.buffer_size / 4;
        if (write_pcm) fwrite(fi.buffer, 1, (size_t)fi.buffer_size, stdout);
    }
    const double used = cpu_seconds() - start;
    qel_end_player(ctx);
    qel_free_context(ctx);
    fprintf(stderr, "%.3f audio seconds in %.4f cpu seconds\n", (double)frames / rate, used);
    return 0;
}
