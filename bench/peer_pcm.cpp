// SPDX-License-Identifier: MIT
// Writes the render of one module by Debian's libmodplug or libmikmod to
// standard output as raw 16-bit mono PCM (host byte order), one pass of the
// song, linear interpolation, no effects of the library's own (reverb, bass
// boost, surround, noise reduction). bench/loudness-correlation.py uses it
// as the second peer beside libopenmpt.
//
//   peer_pcm modplug|mikmod [-r RATE] [-s MAX_SECONDS] FILE
#include <mikmod.h>
#include <libmodplug/modplug.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "read_file.h"

namespace {

constexpr int CHUNK = 4096; // frames per call

int render_modplug(const std::vector<char> &data, int rate, long max_frames) {
    ModPlug_Settings s;
    ModPlug_GetSettings(&s);
    s.mFlags = 0;
    s.mChannels = 1;
    s.mBits = 16;
    s.mFrequency = rate;
    s.mResamplingMode = MODPLUG_RESAMPLE_LINEAR;
    s.mLoopCount = 0;
    ModPlug_SetSettings(&s);
    ModPlugFile *f = ModPlug_Load(data.data(), static_cast<int>(data.size()));
    if (!f) return 1;
    int16_t buffer[CHUNK];
    long frames = 0;
    while (frames < max_frames) {
        int n = ModPlug_Read(f, buffer, sizeof buffer);
        if (n <= 0) break;
        fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        frames += n / 2;
    }
    ModPlug_Unload(f);
    return 0;
}

int render_mikmod(const std::vector<char> &data, int rate, long max_frames) {
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterAllLoaders();
    md_mixfreq = static_cast<UWORD>(rate);
    md_mode = DMODE_16BITS | DMODE_SOFT_MUSIC | DMODE_INTERP;
    md_reverb = 0;
    if (MikMod_Init("")) return 1;
    MODULE *m = Player_LoadMem(data.data(), static_cast<int>(data.size()), 128, 0);
    if (!m) {
        MikMod_Exit();
        return 1;
    }
    m->loop = 0;
    m->wrap = 0;
    Player_Start(m);
    int16_t buffer[CHUNK];
    long frames = 0;
    while (frames < max_frames && Player_Active()) {
        VC_WriteBytes(reinterpret_cast<SBYTE *>(buffer), sizeof buffer);
        fwrite(buffer, 1, sizeof buffer, stdout);
        frames += CHUNK;
    }
    Player_Stop();
    Player_Free(m);
    MikMod_Exit();
    return 0;
}

int usage() {
    fprintf(stderr, "usage: peer_pcm modplug|mikmod [-r RATE] [-s MAX_SECONDS] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const char *engine = argv[1];
    int rate = 44100;
    long seconds = 600;
    int i = 2;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (!strcmp(argv[i], "-r"))
            rate = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "-s"))
            seconds = atol(argv[i + 1]);
        else
            return usage();
    }
    if (i + 1 != argc || rate < 8000 || rate > 96000 || seconds <= 0) return usage();
    std::vector<char> data;
    if (!read_file(argv[i], data)) {
        fprintf(stderr, "peer_pcm: cannot read %s\n", argv[i]);
        return 1;
    }
    const long max_frames = seconds * rate;
    if (!strcmp(engine, "modplug")) return render_modplug(data, rate, max_frames);
    if (!strcmp(engine, "mikmod")) return render_mikmod(data, rate, max_frames);
    return usage();
}
