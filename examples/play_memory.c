/* SPDX-License-Identifier: MIT */
/* Example: build a small 4-channel Protracker module in memory, load it with
 * qel_load_module_from_memory, and play it one tick at a time until it loops,
 * printing each new order and a summary. With a file name argument the audio
 * is also written there as a 16-bit stereo WAVE file.
 *
 * Uses nothing but the public header, like any program linking the library. */
#include <qel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 44100
#define SAMPLE_WORDS 16 /* one 32-byte cycle of a square wave */
#define MODULE_SIZE (1084 + 1024 + 2 * SAMPLE_WORDS)

static void put16be(unsigned char *p, unsigned v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

/* Protracker periods of C-2, E-2, G-2 and C-3. */
static const unsigned melody[4] = {428, 339, 285, 214};

/* "M.K." module: title, 31 sample headers, order list, one pattern, one
 * looping sample. Row n of channel 0 plays a note of the melody every 4 rows;
 * channel 1 holds a bass note; the last row sets speed 5 for the next pass. */
static void build_module(unsigned char *mod) {
    unsigned char *p;
    int row, i;

    memset(mod, 0, MODULE_SIZE);
    memcpy(mod, "qel example", 11);
    p = mod + 20; /* sample 1 */
    memcpy(p, "square", 6);
    put16be(p + 22, SAMPLE_WORDS); /* length in words */
    p[25] = 48;                    /* volume */
    put16be(p + 26, 0);            /* loop start */
    put16be(p + 28, SAMPLE_WORDS); /* loop length */
    for (i = 1; i < 31; i++) put16be(mod + 20 + 30 * i + 28, 1);
    mod[950] = 1;   /* song length */
    mod[951] = 127; /* restart byte as trackers wrote it */
    mod[952] = 0;   /* order 0 plays pattern 0 */
    memcpy(mod + 1080, "M.K.", 4);

    for (row = 0; row < 64; row++) {
        unsigned char *cell = mod + 1084 + row * 16;
        if (row % 4 == 0) {
            unsigned period = melody[(row / 4) % 4];
            cell[0] = (unsigned char)(0x00 | (period >> 8)); /* sample 1, high bits */
            cell[1] = (unsigned char)period;
            cell[2] = 0x10; /* sample 1 (low nibble of the sample number) */
        }
        if (row % 16 == 0) {
            cell[4 + 0] = 0x03; /* period 856 = C-1 */
            cell[4 + 1] = 0x58;
            cell[4 + 2] = 0x10;
        }
    }
    mod[1084 + 63 * 16 + 2] |= 0x0F; /* effect F: speed 5 */
    mod[1084 + 63 * 16 + 3] = 0x05;

    p = mod + 1084 + 1024;
    for (i = 0; i < 2 * SAMPLE_WORDS; i++) p[i] = (unsigned char)(i < SAMPLE_WORDS ? 0x60 : 0xA0);
}

static void put32le(unsigned char *p, unsigned long v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void write_wav_header(FILE *f, unsigned long bytes) {
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    put32le(h + 4, 36 + bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32le(h + 16, 16);
    h[20] = 1, h[21] = 0; /* PCM */
    h[22] = 2, h[23] = 0; /* stereo */
    put32le(h + 24, RATE);
    put32le(h + 28, RATE * 4);
    h[32] = 4, h[33] = 0;
    h[34] = 16, h[35] = 0;
    memcpy(h + 36, "data", 4);
    put32le(h + 40, bytes);
    fwrite(h, 1, sizeof h, f);
}

int main(int argc, char **argv) {
    static unsigned char module[MODULE_SIZE];
    qel_module_info_record mi;
    qel_frame_info_record fi;
    qel_context ctx;
    FILE *out = NULL;
    unsigned long bytes = 0;
    long frames = 0;
    int peak = 0, last_position = -1, result;

    build_module(module);
    ctx = qel_create_context();
    if (!ctx) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    result = qel_load_module_from_memory(ctx, module, (long)sizeof module);
    if (result < 0) {
        fprintf(stderr, "could not load the module built in memory (error %d)\n", result);
        qel_free_context(ctx);
        return 1;
    }
    qel_get_module_info(ctx, &mi);
    printf("loaded \"%s\" (%s): %d channels, %d patterns, %d ms\n", mi.mod->name, mi.mod->type,
           mi.mod->num_channels, mi.mod->num_patterns,
           mi.num_sequences > 0 ? mi.sequences[0].duration : 0);

    if (qel_start_player(ctx, RATE, 0) < 0) {
        fprintf(stderr, "could not start the player\n");
        qel_free_context(ctx);
        return 1;
    }
    if (argc > 1) {
        out = fopen(argv[1], "wb");
        if (!out) perror(argv[1]);
        if (out) write_wav_header(out, 0);
    }
    while (qel_play_frame(ctx) == 0) {
        const short *pcm;
        int i, n;
        qel_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        if (fi.position != last_position) {
            printf("  order %d, pattern %d, speed %d, tempo %d, at %d ms\n", fi.position,
                   fi.pattern, fi.speed, fi.bpm, fi.time);
            last_position = fi.position;
        }
        pcm = (const short *)fi.buffer;
        n = fi.buffer_size / 2;
        for (i = 0; i < n; i++) {
            int v = pcm[i] < 0 ? -pcm[i] : pcm[i];
            if (v > peak) peak = v;
        }
        if (out) fwrite(fi.buffer, 1, (size_t)fi.buffer_size, out);
        bytes += (unsigned long)fi.buffer_size;
        frames++;
        if (frames > 100000) break; /* never play for ever */
    }
    printf("played %ld ticks, %lu bytes, %.2f s, peak %d\n", frames, bytes, bytes / 4.0 / RATE,
           peak);
    if (out) {
        fseek(out, 0, SEEK_SET);
        write_wav_header(out, bytes);
        fclose(out);
    }
    qel_end_player(ctx);
    qel_release_module(ctx);
    qel_free_context(ctx);
    return 0;
}
