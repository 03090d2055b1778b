// SPDX-License-Identifier: MIT
// The one copy of the stb_vorbis decoder (Debian's libstb-dev header holds
// its implementation); everything else includes the header declarations
// only, through depackers/vorbis.h.
// Third-party code: its own warnings are not ours to fix.
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_vorbis.h>
