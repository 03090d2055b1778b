// SPDX-License-Identifier: MIT
// The player's random generator: xorshift64*, small, fast and the same
// sequence on every platform.
#include "player/random.h"

namespace {
constexpr uint64_t RANDOM_SEED = 0x2545F4914F6CDD1DULL;
constexpr uint64_t RANDOM_MULTIPLIER = 0x2545F4914F6CDD1DULL;
} // namespace

void player_random_seed(engine_context &ctx) {
    ctx.player.random_state = RANDOM_SEED;
}

uint32_t player_random(engine_context &ctx) {
    uint64_t &x = ctx.player.random_state;
    if (x == 0) x = RANDOM_SEED; // a context that never started playback
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return static_cast<uint32_t>((x * RANDOM_MULTIPLIER) >> 32);
}

int random_below(engine_context &ctx, int n) {
    return static_cast<int>(player_random(ctx) % static_cast<uint32_t>(n));
}
