// SPDX-License-Identifier: MIT
// `qel play`: real-time playback through SDL2's audio output, which reaches
// PulseAudio, PipeWire and plain ALSA alike, with one status line that
// updates in place. A file that cannot be played is reported and skipped.
// Keys on a terminal: space pauses, n / p go to the next / previous file,
// left / right seek 10 s (exactly), q quits; the terminal is put back on
// every way out. Ctrl-C stops with status 130.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <SDL.h>

#include "session.h"

namespace {

std::string clock(int ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", ms / 60000, ms / 1000 % 60);
    return text;
}

void show_status(const std::string &name, const qel_module_record &mod,
                 const qel_frame_info_record &fi, bool paused) {
    const int width = 24;
    double part = fi.total_time > 0 ? std::min(1.0, (double)fi.time / fi.total_time) : 0;
    int filled = (int)(part * width);
    std::fprintf(stderr, "\r\033[K%.30s [%.24s] %02X/%02X %s/%s [%s%s]%s", name.c_str(), mod.type,
                 fi.position, fi.row, clock(fi.time).c_str(), clock(fi.total_time).c_str(),
                 std::string(filled, '#').c_str(), std::string(width - filled, '-').c_str(),
                 paused ? " paused" : "");
    std::fflush(stderr);
}

// Single keys from a terminal on standard input, without echo; the old
// settings come back when this goes out of scope. Ctrl-C still signals.
struct key_reader {
    termios saved{};
    bool active = false;
    key_reader() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~key_reader() {
        if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    key_reader(const key_reader &) = delete;
    key_reader &operator=(const key_reader &) = delete;

    enum key { none, pause, next, previous, back, forward, quit };
    key read_key() const {
        if (!active) return none;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return none;
        char b[8];
        ssize_t n = read(STDIN_FILENO, b, sizeof b);
        if (n <= 0) return none;
        if (n >= 3 && b[0] == 27 && b[1] == '[')
            return b[2] == 'C' ? forward : b[2] == 'D' ? back : none;
        switch (b[0]) {
        case ' ': return pause;
        case 'n': return next;
        case 'p': return previous;
        case 'q': return quit;
        default: return none;
        }
    }
};

struct audio_device {
    SDL_AudioDeviceID id = 0;
    bool initialised = false;
    ~audio_device() {
        if (id) SDL_CloseAudioDevice(id);
        if (initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

// Sound libraries (ALSA's above all) print their own complaints when no
// device is there; while the device is opened they go to the null device,
// and the failure is told in one line of ours.
struct quiet_stderr {
    int saved = -1;
    quiet_stderr() {
        std::fflush(stderr);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) return;
        saved = dup(STDERR_FILENO);
        if (saved >= 0) dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    ~quiet_stderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

bool open_audio(audio_device &dev, const playback_options &opt) {
    std::string error;
    {
        quiet_stderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
        } else {
            dev.initialised = true;
            SDL_AudioSpec want{}, have{};
            want.freq = opt.rate;
            want.format = AUDIO_S16SYS;
            want.channels = opt.mono ? 1 : 2;
            want.samples = 1024;
            dev.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); // SDL converts our format
            if (!dev.id) error = SDL_GetError();
        }
    }
    if (!dev.id) {
        std::fprintf(stderr, "qel: no usable audio device: %s\n", error.c_str());
        return false;
    }
    SDL_PauseAudioDevice(dev.id, 0);
    return true;
}

enum class outcome { stay, finished, next, previous, quit, failed };

struct player_run {
    qel_context ctx;
    const std::string &path;
    const playback_options &opt;
    audio_device &dev;
    const key_reader &keys;
    bool paused = false;

    int frame_size() const { return opt.mono ? 2 : 4; }

    bool queue(const void *data, int bytes) {
        if (bytes <= 0) return true;
        if (SDL_QueueAudio(dev.id, data, (Uint32)bytes) == 0) return true;
        report_error(path, std::string("audio output failed: ") + SDL_GetError());
        return false;
    }
    // The rest of the tick in the frame-info buffer from frame `first` on.
    bool queue_tick_from(int first) {
        qel_frame_info_record fi;
        qel_get_frame_info(ctx, &fi);
        return queue((const char *)fi.buffer + first * frame_size(),
                     fi.buffer_size - first * frame_size());
    }
    // Seeks by `delta_ms` from what is heard now (the frame position of the
    // last tick less what is still queued, which also holds after a loop
    // back; the frames are the seek's own clock, so repeated seeks do not
    // drift); false at the song's end.
    bool seek_by(int delta_ms) {
        const int64_t heard =
            qel_get_frame_position(ctx) - int64_t(SDL_GetQueuedAudioSize(dev.id)) / frame_size();
        const int64_t target =
            std::clamp<int64_t>(heard * 1000 / opt.rate + delta_ms, 0, 0x7fffffff);
        SDL_ClearQueuedAudio(dev.id);
        const int first = qel_seek_time_precise(ctx, int(target));
        return first >= 0 && queue_tick_from(first);
    }
    outcome handle_key(key_reader::key k) {
        switch (k) {
        case key_reader::quit: return outcome::quit;
        case key_reader::next: return outcome::next;
        case key_reader::previous: return outcome::previous;
        case key_reader::pause:
            paused = !paused;
            SDL_PauseAudioDevice(dev.id, paused ? 1 : 0);
            return outcome::stay;
        case key_reader::back:
        case key_reader::forward:
            // A seek past the end goes on to the next file.
            return seek_by(k == key_reader::back ? -10000 : 10000) ? outcome::stay : outcome::next;
        default: return outcome::stay;
        }
    }

    outcome run(int first) {
        qel_module_info_record mi;
        qel_get_module_info(ctx, &mi);
        const std::string name = mi.mod->name[0] ? mi.mod->name : base_name(path);
        const bool tty = isatty(STDERR_FILENO);
        const Uint32 ahead = (Uint32)opt.rate / 4 * frame_size(); // a quarter second queued
        if (first >= 0 && !queue_tick_from(first)) return outcome::failed;
        qel_frame_info_record fi;
        qel_get_frame_info(ctx, &fi);
        bool ended = false;
        while (!interrupted) {
            const key_reader::key k = keys.read_key();
            outcome o = handle_key(k);
            if (k != key_reader::none) qel_get_frame_info(ctx, &fi); // a seek moves the clock
            if (o != outcome::stay) {
                SDL_ClearQueuedAudio(dev.id);
                if (tty) std::fprintf(stderr, "\n");
                return o;
            }
            if (ended) {
                // Let the queued audio play out, keys still answered.
                if (SDL_GetQueuedAudioSize(dev.id) == 0) break;
                SDL_Delay(10);
                continue;
            }
            if (paused || SDL_GetQueuedAudioSize(dev.id) > ahead) {
                if (tty) show_status(name, *mi.mod, fi, paused);
                SDL_Delay(10);
                continue;
            }
            if (qel_play_frame(ctx) != 0) {
                ended = true;
                continue;
            }
            qel_get_frame_info(ctx, &fi);
            if (opt.loops > 0 && fi.loop_count >= opt.loops) {
                ended = true;
                continue;
            }
            if (!queue(fi.buffer, fi.buffer_size)) return outcome::failed;
            if (tty) show_status(name, *mi.mod, fi, paused);
        }
        if (tty) std::fprintf(stderr, "\n");
        return outcome::finished;
    }
};

} // namespace

int run_play(const std::vector<std::string> &paths, const playback_options &opt) {
    install_interrupt_handler();
    playback_options o = opt;
    o.eight_bit = false;
    o.float_out = false;
    audio_device dev;
    key_reader keys;
    int status = 0;
    int step = 1;
    // Each file is tried at most once per pass in each direction, so a list
    // of bad files ends.
    int failures_in_a_row = 0;
    for (long i = 0; i >= 0 && i < (long)paths.size() && !interrupted;) {
        const std::string &path = paths[size_t(i)];
        context_ptr ctx = load_module_or_report(path);
        int first = -1;
        if (!ctx || start_with_options(ctx.get(), path, o, &first) != 0) {
            status = EXIT_FILE_ERROR;
            if (++failures_in_a_row > (long)paths.size()) break;
            i += step;
            if (i < 0) i = 0, step = 1;
            continue;
        }
        failures_in_a_row = 0;
        if (!dev.id && !open_audio(dev, o)) return EXIT_FILE_ERROR;
        player_run run{ctx.get(), path, o, dev, keys};
        outcome r = run.run(first);
        if (r == outcome::quit) break;
        if (r == outcome::failed) status = EXIT_FILE_ERROR;
        step = r == outcome::previous ? -1 : 1;
        i += step;
        if (i < 0) i = 0, step = 1;
    }
    if (interrupted) {
        std::fprintf(stderr, "qel: stopped\n");
        return EXIT_INTERRUPTED;
    }
    return status;
}
