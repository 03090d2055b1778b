// Placeholder bodies of release and memory loading until the load pipeline
// lands: release ends the player and frees the module; loading finds no format.
#include "core/context.h"

void qel_release_module(qel_context ctx) {
    if (!ctx) return;
    qel_end_player(ctx);
    ctx->state = STATE_UNLOADED;
    module_free(ctx->module);
}

int qel_load_module_from_memory(qel_context ctx, const void *, long) {
    return ctx ? -ERR_FORMAT : -ERR_INVALID;
}
