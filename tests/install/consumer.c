/* SPDX-License-Identifier: MIT */
/* A C99 program using the installed library the way an outside project does:
 * only qel.h, linked against the installed shared library. */
#include <qel.h>
#include <stdio.h>
#include <string.h>

/* Makes a fixed run of public library calls and counts mismatches here instead of stopping at the
   first, so one run can report several. The count then decides the exit status: 0 when nothing
   failed, otherwise 1. */
static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        failures++;
    }
}

int main(void) {
    qel_context ctx = qel_create_context();
    unsigned char junk[300];
    qel_frame_info_record frame;

    check(ctx != NULL, "create a context");
    /* Both sizes come from the installed header as this compiler lays it out, so a changed field
       or padding shows here. */
    check(sizeof(qel_note_event) == 8, "note events are 8 bytes");
    check(sizeof(qel_channel_info_record) == 24, "channel records are 24 bytes");
    check(strcmp(QEL_VERSION, "4.3.12") == 0, "version string");
    check(qel_get_version() == QEL_VERSION_NUMBER, "library and header versions agree");
    check(strcmp(qel_error_string(-QEL_ERR_STATE), "not possible in the current state") == 0,
          "text of a result");
    check(qel_get_player(ctx, QEL_PARAM_STATE) == QEL_STATE_UNLOADED, "fresh context is unloaded");
    /* No module is loaded here either, so this result shows that the rate is judged before the
       player state. */
    check(qel_start_player(ctx, 3999, 0) == -QEL_ERR_INVALID, "rate below the range");
    check(qel_start_player(ctx, 44100, 0) == -QEL_ERR_STATE, "start without a module");
    check(qel_set_player(ctx, QEL_PARAM_DEFAULT_PAN, 50) == 0, "default pan before a load");
    memset(junk, 0, sizeof junk);
    check(qel_load_module_from_memory(ctx, junk, (long)sizeof junk) < 0, "junk does not load");
    /* The nonzero fill makes sure that zeros found afterwards were written by the call. */
    memset(&frame, 0x5a, sizeof frame);
    qel_get_frame_info(ctx, &frame);
    check(frame.total_size == 0 && frame.buffer == NULL,
          "frame information zeroed without a module");
    qel_free_context(ctx);
    if (failures == 0) printf("consumer: ok\n");
    return failures != 0;
}
