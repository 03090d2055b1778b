// SPDX-License-Identifier: MIT
// `qel play`: real-time playback through SDL2's audio output, which reaches
// PulseAudio, PipeWire and plain ALSA alike, with one status line that
// updates in place. Ctrl-C stops cleanly.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include <SDL.h>

#include "session.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
    interrupted = 1;
}

std::string clock(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", ms / 60000, ms / 1000 % 60);
    return text;
}

void show_status(const qel_module_record &mod, const qel_frame_info_record &fi, bool tty) {
    if (!tty) return;
    const int width = 24;
    double part = fi.total_time > 0 ? std::min(1.0, (double)fi.time / fi.total_time) : 0;
    int filled = (int)(part * width);
    std::fprintf(stderr, "\r\033[K%.30s [%.24s] %02X/%02X %s/%s [%s%s]", mod.name, mod.type,
                 fi.position, fi.row, clock(fi.time).c_str(), clock(fi.total_time).c_str(),
                 std::string(filled, '#').c_str(), std::string(width - filled, '-').c_str());
    std::fflush(stderr);
}

struct audio_device {
    SDL_AudioDeviceID id = 0;
    ~audio_device() {
        if (id) SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

int play_one(const std::string &path, const playback_options &opt, audio_device &dev, int rate) {
    context_ptr ctx = load_module_or_report(path);
    if (!ctx) return EXIT_FILE_ERROR;
    playback_options o = opt;
    o.rate = rate;
    o.eight_bit = false;
    if (int status = start_with_options(ctx.get(), path, o)) return status;

    qel_module_info_record mi;
    qel_get_module_info(ctx.get(), &mi);
    const bool tty = isatty(STDERR_FILENO);
    const Uint32 frame_bytes = (o.mono ? 1 : 2) * 2;
    const Uint32 ahead = (Uint32)rate / 4 * frame_bytes; // keep a quarter second queued
    qel_frame_info_record fi;
    while (!interrupted) {
        if (SDL_GetQueuedAudioSize(dev.id) > ahead) {
            SDL_Delay(10);
            continue;
        }
        if (qel_play_frame(ctx.get()) != 0) break;
        qel_get_frame_info(ctx.get(), &fi);
        if (fi.loop_count >= o.loops) break;
        if (SDL_QueueAudio(dev.id, fi.buffer, (Uint32)fi.buffer_size) != 0) {
            report_error(path, std::string("audio output failed: ") + SDL_GetError());
            return EXIT_FILE_ERROR;
        }
        show_status(*mi.mod, fi, tty);
    }
    while (!interrupted && SDL_GetQueuedAudioSize(dev.id) > 0) SDL_Delay(10);
    if (tty) std::fprintf(stderr, "\n");
    return 0;
}

} // namespace

int run_play(const std::vector<std::string> &paths, const playback_options &opt) {
    // Check the first module before touching the audio system, so a bad file
    // gives the file's error rather than a device error.
    if (paths.empty() || !load_module_or_report(paths[0])) return EXIT_FILE_ERROR;

    audio_device dev;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "qel: no usable audio device: %s\n", SDL_GetError());
        return EXIT_FILE_ERROR;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = opt.rate;
    want.format = AUDIO_S16SYS;
    want.channels = opt.mono ? 1 : 2;
    want.samples = 1024;
    dev.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); // SDL converts our format
    if (!dev.id) {
        std::fprintf(stderr, "qel: no usable audio device: %s\n", SDL_GetError());
        return EXIT_FILE_ERROR;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    SDL_PauseAudioDevice(dev.id, 0);
    int status = 0;
    for (const auto &path : paths) {
        if (interrupted) break;
        if (int s = play_one(path, opt, dev, opt.rate)) status = s;
    }
    if (interrupted) std::fprintf(stderr, "qel: stopped\n");
    return status;
}
