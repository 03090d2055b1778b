// SPDX-License-Identifier: MIT
// Times one module library on one file, as a baseline for our own figures:
// libqel (public API), or Debian's libopenmpt, libmikmod or libmodplug
// through their own public APIs. Every engine gets the file's bytes in
// memory, renders 44.1 kHz 16-bit stereo without writing it anywhere and
// stops at the module's end (no looping) or a time limit.
//
//   peer_render ENGINE render [-i linear|spline] [-s SECONDS] FILE
//   peer_render ENGINE load [-n TIMES] FILE
//
// ENGINE is qel, openmpt, mikmod or modplug. "-i" picks our interpolation,
// and libopenmpt's filter of the same width (linear = 2 taps, spline = 4);
// libmikmod and libmodplug run at their defaults. "render" prints the audio
// seconds, the CPU seconds of the render alone and its speed (audio seconds
// per CPU second); "load" loads the file TIMES times (qel: load and scan;
// openmpt: load and the duration, which is its scan) and prints the median
// CPU seconds of one. Both print the process's peak resident memory and how
// far it rose above the level before the first load, in KiB.
#include <libopenmpt/libopenmpt.h>
#include <mikmod.h>
#include <libmodplug/modplug.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qel.h"
#include "read_file.h"

namespace {

constexpr int RATE = 44100;
constexpr int CHUNK = 1024; // frames per call for the engines that take a size

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long peak_kib() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct options {
    bool spline = false;
    long max_frames = 600L * RATE;
    int times = 20;
};

// One engine: load the bytes (false on failure), render up to a number of
// frames returning how many came out, release.
struct engine {
    const char *name;
    void *(*load)(const std::vector<char> &data, const options &o);
    long (*render)(void *handle, long max_frames);
    void (*release)(void *handle);
};

// libqel: loading includes the sequence scan.
void *qel_load(const std::vector<char> &data, const options &o) {
    qel_context ctx = qel_create_context();
    if (!ctx) return nullptr;
    if (qel_load_module_from_memory(ctx, data.data(), static_cast<long>(data.size())) != 0 ||
        qel_start_player(ctx, RATE, 0) != 0) {
        qel_free_context(ctx);
        return nullptr;
    }
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION, o.spline ? QEL_INTERP_SPLINE : QEL_INTERP_LINEAR);
    return ctx;
}

long qel_render(void *handle, long max_frames) {
    qel_context ctx = static_cast<qel_context>(handle);
    qel_frame_info_record fi;
    long frames = 0;
    while (frames < max_frames && qel_play_frame(ctx) == 0) {
        qel_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        frames += fi.buffer_size / 4;
    }
    return frames;
}

void qel_release(void *handle) {
    qel_context ctx = static_cast<qel_context>(handle);
    qel_end_player(ctx);
    qel_free_context(ctx);
}

// libopenmpt: its duration query runs its whole-song scan.
void *openmpt_load(const std::vector<char> &data, const options &o) {
    openmpt_module *m = openmpt_module_create_from_memory2(
        data.data(), data.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
        nullptr, nullptr, nullptr, nullptr);
    if (!m) return nullptr;
    openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH,
                                    o.spline ? 4 : 2);
    openmpt_module_set_repeat_count(m, 0);
    openmpt_module_ctl_set_text(m, "render.resampler.emulate_amiga", "0");
    openmpt_module_ctl_set_text(m, "dither", "0");
    volatile double seconds = openmpt_module_get_duration_seconds(m);
    (void)seconds;
    return m;
}

long openmpt_render(void *handle, long max_frames) {
    openmpt_module *m = static_cast<openmpt_module *>(handle);
    int16_t buffer[CHUNK * 2];
    long frames = 0;
    while (frames < max_frames) {
        size_t n = openmpt_module_read_interleaved_stereo(m, RATE, CHUNK, buffer);
        if (n == 0) break;
        frames += static_cast<long>(n);
    }
    return frames;
}

void openmpt_release(void *handle) {
    openmpt_module_destroy(static_cast<openmpt_module *>(handle));
}

// libmikmod: the no-sound driver, mixed by hand through its software mixer.
bool mikmod_ready = false;

void *mikmod_load(const std::vector<char> &data, const options &) {
    if (!mikmod_ready) {
        MikMod_RegisterDriver(&drv_nos);
        MikMod_RegisterAllLoaders();
        md_mixfreq = RATE;
        md_mode |= DMODE_16BITS | DMODE_STEREO | DMODE_SOFT_MUSIC;
        if (MikMod_Init("")) return nullptr;
        mikmod_ready = true;
    }
    MODULE *m = Player_LoadMem(data.data(), static_cast<int>(data.size()), 64, 0);
    if (!m) return nullptr;
    m->loop = 0;
    m->wrap = 0;
    return m;
}

long mikmod_render(void *handle, long max_frames) {
    MODULE *m = static_cast<MODULE *>(handle);
    Player_Start(m);
    int16_t buffer[CHUNK * 2];
    long frames = 0;
    while (frames < max_frames && Player_Active()) {
        VC_WriteBytes(reinterpret_cast<SBYTE *>(buffer), sizeof buffer);
        frames += CHUNK;
    }
    Player_Stop();
    return frames;
}

void mikmod_release(void *handle) {
    Player_Free(static_cast<MODULE *>(handle));
}

// libmodplug: its default settings at 44.1 kHz, 16-bit stereo, no loop.
void *modplug_load(const std::vector<char> &data, const options &) {
    ModPlug_Settings s;
    ModPlug_GetSettings(&s);
    s.mFrequency = RATE;
    s.mChannels = 2;
    s.mBits = 16;
    s.mLoopCount = 0;
    ModPlug_SetSettings(&s);
    return ModPlug_Load(data.data(), static_cast<int>(data.size()));
}

long modplug_render(void *handle, long max_frames) {
    ModPlugFile *f = static_cast<ModPlugFile *>(handle);
    int16_t buffer[CHUNK * 2];
    long frames = 0;
    while (frames < max_frames) {
        int n = ModPlug_Read(f, buffer, sizeof buffer);
        if (n <= 0) break;
        frames += n / 4;
    }
    return frames;
}

void modplug_release(void *handle) {
    ModPlug_Unload(static_cast<ModPlugFile *>(handle));
}

constexpr engine engines[] = {
    {"qel", qel_load, qel_render, qel_release},
    {"openmpt", openmpt_load, openmpt_render, openmpt_release},
    {"mikmod", mikmod_load, mikmod_render, mikmod_release},
    {"modplug", modplug_load, modplug_render, modplug_release},
};

int usage() {
    fprintf(stderr, "usage: peer_render qel|openmpt|mikmod|modplug render [-i linear|spline] "
                    "[-s SECONDS] FILE\n       peer_render ENGINE load [-n TIMES] FILE\n");
    return 2;
}

int run_render(const engine &e, const std::vector<char> &data, const options &o, long base) {
    void *h = e.load(data, o);
    if (!h) return 1;
    const double start = cpu_seconds();
    const long frames = e.render(h, o.max_frames);
    const double used = std::max(cpu_seconds() - start, 1e-6);
    e.release(h);
    const double audio = static_cast<double>(frames) / RATE;
    printf("engine=%s audio_s=%.3f cpu_s=%.4f speed=%.1f peak_kib=%ld above_kib=%ld\n", e.name,
           audio, used, audio / used, peak_kib(), peak_kib() - base);
    return 0;
}

int run_load(const engine &e, const std::vector<char> &data, const options &o, long base) {
    std::vector<double> times;
    for (int i = 0; i < o.times; i++) {
        const double start = cpu_seconds();
        void *h = e.load(data, o);
        times.push_back(cpu_seconds() - start);
        if (!h) return 1;
        e.release(h);
    }
    std::sort(times.begin(), times.end());
    printf("engine=%s load_ms=%.3f peak_kib=%ld above_kib=%ld\n", e.name,
           times[times.size() / 2] * 1e3, peak_kib(), peak_kib() - base);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) return usage();
    const engine *e = nullptr;
    for (const engine &x : engines)
        if (!strcmp(argv[1], x.name)) e = &x;
    const std::string mode = argv[2];
    if (!e || (mode != "render" && mode != "load")) return usage();
    options o;
    const char *path = nullptr;
    for (int i = 3; i < argc; i++) {
        if (!strcmp(argv[i], "-i") && i + 1 < argc) {
            const std::string k = argv[++i];
            if (k != "linear" && k != "spline") return usage();
            o.spline = k == "spline";
        } else if (!strcmp(argv[i], "-s") && i + 1 < argc) {
            o.max_frames = strtol(argv[++i], nullptr, 10) * RATE;
            if (o.max_frames <= 0) return usage();
        } else if (!strcmp(argv[i], "-n") && i + 1 < argc) {
            o.times = static_cast<int>(strtol(argv[++i], nullptr, 10));
            if (o.times <= 0 || o.times > 100000) return usage();
        } else if (argv[i][0] != '-' && !path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    std::vector<char> data;
    if (!path || !read_file(path, data)) {
        fprintf(stderr, "peer_render: cannot read %s\n", path ? path : "(no file)");
        return 1;
    }
    const long base = peak_kib();
    const int rc = mode == "render" ? run_render(*e, data, o, base) : run_load(*e, data, o, base);
    if (rc) fprintf(stderr, "peer_render: %s cannot load %s\n", e->name, path);
    return rc;
}
