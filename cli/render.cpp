// SPDX-License-Identifier: MIT
// `qel render`: renders a module to WAV or FLAC through libsndfile, or raw
// PCM to standard output.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "session.h"

namespace {

// A render stops here even if the song never reports its end.
constexpr double max_render_seconds = 3600;

// Ctrl-C (or a termination request) stops the render where it is; the
// file being written is removed, so no half-written file keeps the name.
volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) {
    interrupted = 1;
}

std::string lower_extension(const std::string &path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Writes 16-bit frames to libsndfile or raw bytes to standard output.
struct sink {
    SNDFILE *file = nullptr;
    bool raw = false;
    int channels = 2;
    std::vector<short> scratch;

    bool write(const void *data, int bytes, bool eight_bit) {
        if (raw) return std::fwrite(data, 1, bytes, stdout) == (size_t)bytes;
        const int samples = eight_bit ? bytes : bytes / 2;
        scratch.resize(samples);
        if (eight_bit) {
            const unsigned char *in = (const unsigned char *)data;
            for (int i = 0; i < samples; i++) scratch[i] = (short)((in[i] - 128) * 256);
        } else {
            std::copy((const short *)data, (const short *)data + samples, scratch.begin());
        }
        sf_count_t frames = samples / channels;
        return sf_writef_short(file, scratch.data(), frames) == frames;
    }
};

void show_progress(int time_ms, int total_ms) {
    const int width = 40;
    double part = total_ms > 0 ? std::min(1.0, (double)time_ms / total_ms) : 0;
    int filled = (int)(part * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, '-').c_str(), (int)(part * 100));
}

// The render goes to a temporary name beside the output and is renamed to
// the output once it is complete.
int render_one(const std::string &path, const std::string &out, bool raw,
               const playback_options &opt) {
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    context_ptr ctx = load_module_or_report(path);
    if (!ctx) return EXIT_FILE_ERROR;
    if (int status = start_with_options(ctx.get(), path, opt)) return status;

    const std::string partial = out + ".partial";
    sink s;
    s.raw = raw;
    s.channels = opt.mono ? 1 : 2;
    if (!raw) {
        std::string ext = lower_extension(out);
        SF_INFO info{};
        info.samplerate = opt.rate;
        info.channels = s.channels;
        if (ext == "wav")
            info.format = SF_FORMAT_WAV | (opt.eight_bit ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
        else if (ext == "flac")
            info.format = SF_FORMAT_FLAC | (opt.eight_bit ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16);
        else {
            report_error(out, "unknown output type (use .wav or .flac, or --raw with -)");
            return EXIT_USAGE;
        }
        s.file = sf_open(partial.c_str(), SFM_WRITE, &info);
        if (!s.file) {
            report_error(out, sf_strerror(nullptr));
            return EXIT_FILE_ERROR;
        }
    }

    const bool progress = !raw && isatty(STDERR_FILENO);
    bool ok = true;
    qel_frame_info_record fi;
    const double frame_bytes = (opt.mono ? 1 : 2) * (opt.eight_bit ? 1 : 2);
    const double max_bytes = max_render_seconds * opt.rate * frame_bytes;
    double written = 0;
    while (!interrupted && qel_play_frame(ctx.get()) == 0) {
        qel_get_frame_info(ctx.get(), &fi);
        // The song clock restarts when a song loops back, so the safety limit
        // counts what was written, not the song time.
        if (fi.loop_count >= opt.loops || written >= max_bytes) break;
        written += fi.buffer_size;
        if (!s.write(fi.buffer, fi.buffer_size, opt.eight_bit)) {
            ok = false;
            break;
        }
        if (progress) show_progress(fi.time, fi.total_time);
    }
    if (progress) std::fprintf(stderr, "\n");
    if (s.file && sf_close(s.file) != 0) ok = false;
    if (raw && std::fflush(stdout) != 0) ok = false;
    if (!raw && (!ok || interrupted || std::rename(partial.c_str(), out.c_str()) != 0)) {
        std::remove(partial.c_str());
        if (interrupted) return EXIT_INTERRUPTED;
        ok = false;
    }
    if (!ok) {
        report_error(raw ? "-" : out, "write failed");
        return EXIT_FILE_ERROR;
    }
    return interrupted ? EXIT_INTERRUPTED : 0;
}

std::string numbered(const std::string &out, int index) {
    size_t dot = out.rfind('.');
    size_t slash = out.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = out.size();
    return out.substr(0, dot) + "-" + std::to_string(index) + out.substr(dot);
}

} // namespace

int run_render(const std::string &path, const std::string &out, bool raw, bool all_subsongs,
               const playback_options &opt) {
    if (raw && out != "-") {
        report_error(out, "--raw writes to standard output: use -o -");
        return EXIT_USAGE;
    }
    if (!raw && out == "-") {
        report_error(out, "writing to standard output needs --raw");
        return EXIT_USAGE;
    }
    if (!all_subsongs) return render_one(path, out, raw, opt);
    if (raw) {
        report_error(out, "--all-subsongs writes numbered files and cannot use --raw");
        return EXIT_USAGE;
    }
    context_ptr probe = load_module_or_report(path);
    if (!probe) return EXIT_FILE_ERROR;
    int count = sequence_count(probe.get());
    probe.reset();
    for (int i = 0; i < count; i++) {
        playback_options each = opt;
        each.subsong = i;
        if (int status = render_one(path, numbered(out, i), false, each)) return status;
        if (interrupted) return EXIT_INTERRUPTED;
    }
    return 0;
}
