// SPDX-License-Identifier: MIT
// `qel render`: renders modules to WAV, FLAC, Ogg Vorbis or Opus through
// libsndfile, or raw PCM to standard output. Many files render in parallel,
// one context each. A file is written under a temporary name made in the
// target folder and renamed when complete, so no half-written file ever
// carries the finished name; an existing file is replaced only with --force.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "session.h"

namespace {

// A render stops here even if the song never reports its end.
constexpr double max_render_seconds = 3600;

std::string lower_extension(const std::string &path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string without_extension(const std::string &name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The libsndfile format for an output type, or 0 for an unknown one.
int sound_format(const std::string &ext, const playback_options &opt) {
    if (ext == "wav")
        return SF_FORMAT_WAV | (opt.float_out   ? SF_FORMAT_FLOAT
                                : opt.eight_bit ? SF_FORMAT_PCM_U8
                                                : SF_FORMAT_PCM_16);
    if (ext == "flac")
        return SF_FORMAT_FLAC | (opt.float_out   ? SF_FORMAT_PCM_24
                                 : opt.eight_bit ? SF_FORMAT_PCM_S8
                                                 : SF_FORMAT_PCM_16);
    if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    return 0;
}

struct render_job {
    std::string input;
    std::string output;
    playback_options opt;
};

// Writes frames to libsndfile or raw bytes to standard output.
struct sink {
    SNDFILE *file = nullptr;
    bool raw = false;
    int channels = 2;
    std::vector<short> scratch;

    bool write(const void *data, long frames, const playback_options &opt) {
        const long samples = frames * channels;
        if (raw) {
            const size_t bytes = size_t(frames) * size_t(frame_bytes(opt));
            return std::fwrite(data, 1, bytes, stdout) == bytes;
        }
        if (opt.float_out) return sf_writef_float(file, (const float *)data, frames) == frames;
        if (opt.eight_bit) {
            scratch.resize(size_t(samples));
            const unsigned char *in = (const unsigned char *)data;
            for (long i = 0; i < samples; i++) scratch[i] = (short)((in[i] - 128) * 256);
            data = scratch.data();
        }
        return sf_writef_short(file, (const short *)data, frames) == frames;
    }
};

// The output under its temporary name until finish() gives it the real one.
struct temporary_output {
    std::string final_name, temp_name;
    int fd = -1;

    bool create(const std::string &name, mode_t mode) {
        final_name = name;
        std::string t = folder_of(name) + "/." + base_name(name) + ".XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        fd = mkstemp(buf.data()); // O_EXCL: never an existing file
        if (fd < 0) return false;
        temp_name = buf.data();
        fchmod(fd, mode); // mkstemp makes it private; the result is an ordinary file
        return true;
    }
    // 0, or an errno value; EEXIST when the name is taken and !force.
    int finish(bool force) {
        int error = 0;
        if (force) {
            if (rename(temp_name.c_str(), final_name.c_str()) != 0) error = errno;
        } else if (link(temp_name.c_str(), final_name.c_str()) == 0) {
            unlink(temp_name.c_str()); // link refuses an existing name: no race
        } else if (errno == EEXIST) {
            error = EEXIST;
        } else {
            // A file system without hard links: check, then rename.
            struct stat st;
            if (stat(final_name.c_str(), &st) == 0)
                error = EEXIST;
            else if (rename(temp_name.c_str(), final_name.c_str()) != 0)
                error = errno;
        }
        if (error) unlink(temp_name.c_str());
        temp_name.clear();
        return error;
    }
    ~temporary_output() {
        if (!temp_name.empty()) unlink(temp_name.c_str());
    }
};

void show_progress(int time_ms, int total_ms) {
    const int width = 40;
    double part = total_ms > 0 ? std::min(1.0, (double)time_ms / total_ms) : 0;
    int filled = (int)(part * width);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, '-').c_str(), (int)(part * 100));
}

void write_tags(SNDFILE *file, const std::string &ext, qel_context ctx) {
    if (ext == "wav") return; // WAV files stay as they were, without an INFO list
    qel_module_info_record mi;
    qel_get_module_info(ctx, &mi);
    if (mi.mod && mi.mod->name[0]) sf_set_string(file, SF_STR_TITLE, mi.mod->name);
    if (mi.comment && mi.comment[0]) sf_set_string(file, SF_STR_COMMENT, mi.comment);
    sf_set_string(file, SF_STR_SOFTWARE, "qel " QEL_VERSION);
}

// Plays the song into the sink: the tick the start seek left first, then
// tick by tick until the loops, the end time or the safety limit.
int play_into(qel_context ctx, sink &s, const render_job &job, int first, bool progress) {
    const playback_options &opt = job.opt;
    const int fb = frame_bytes(opt);
    long limit = long(max_render_seconds * opt.rate);
    if (opt.end_seconds >= 0)
        limit = std::min(limit, long((opt.end_seconds - opt.start_seconds) * opt.rate));
    long written = 0;
    qel_frame_info_record fi;
    auto emit = [&](const void *data, long frames) {
        frames = std::min(frames, limit - written);
        if (frames <= 0) return true;
        written += frames;
        return s.write(data, frames, opt);
    };
    qel_get_frame_info(ctx, &fi);
    if (first >= 0 &&
        !emit((const char *)fi.buffer + long(first) * fb, fi.buffer_size / fb - first))
        return EXIT_FILE_ERROR;
    while (written < limit && !interrupted && qel_play_frame(ctx) == 0) {
        qel_get_frame_info(ctx, &fi);
        // The song clock restarts when a song loops back, so the limits count
        // what was written, not the song time.
        if (opt.loops > 0 && fi.loop_count >= opt.loops) break;
        if (!emit(fi.buffer, fi.buffer_size / fb)) return EXIT_FILE_ERROR;
        if (progress) show_progress(fi.time, fi.total_time);
    }
    if (progress) std::fprintf(stderr, "\n");
    return interrupted ? EXIT_INTERRUPTED : 0;
}

int render_one(const render_job &job, bool raw, bool force, mode_t mode, bool progress) {
    const playback_options &opt = job.opt;
    context_ptr ctx = load_module_or_report(job.input);
    if (!ctx) return EXIT_FILE_ERROR;
    int first = -1;
    if (int status = start_with_options(ctx.get(), job.input, opt, &first)) return status;

    sink s;
    s.raw = raw;
    s.channels = opt.mono ? 1 : 2;
    temporary_output temp;
    const std::string ext = lower_extension(job.output);
    if (!raw) {
        SF_INFO info{};
        info.samplerate = opt.rate;
        info.channels = s.channels;
        info.format = sound_format(ext, opt);
        if (!temp.create(job.output, mode)) {
            report_error(job.output, std::strerror(errno));
            return EXIT_FILE_ERROR;
        }
        s.file = sf_open_fd(temp.fd, SFM_WRITE, &info, SF_TRUE);
        if (!s.file) {
            close(temp.fd);
            report_error(job.output, sf_strerror(nullptr));
            return EXIT_FILE_ERROR;
        }
        // Float frames above full scale are clipped, not wrapped, in integer files.
        sf_command(s.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        write_tags(s.file, ext, ctx.get());
    }

    int status = play_into(ctx.get(), s, job, first, progress);
    if (s.file && sf_close(s.file) != 0 && status == 0) status = EXIT_FILE_ERROR;
    if (raw && std::fflush(stdout) != 0 && status == 0) status = EXIT_FILE_ERROR;
    if (status == EXIT_INTERRUPTED) return status; // the temporary file goes with `temp`
    if (status != 0) {
        report_error(raw ? "-" : job.output, "write failed");
        return status;
    }
    if (!raw) {
        if (int error = temp.finish(force)) {
            report_error(job.output, error == EEXIST ? "exists (use --force to overwrite)"
                                                     : std::strerror(error));
            return EXIT_FILE_ERROR;
        }
    }
    return 0;
}

std::string numbered(const std::string &out, int index) {
    size_t dot = out.rfind('.');
    size_t slash = out.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = out.size();
    return out.substr(0, dot) + "-" + std::to_string(index) + out.substr(dot);
}

// The jobs of the command line: one per file, or one per subsong; 0 or an
// exit status.
int plan_jobs(const std::vector<std::string> &paths, const render_options &ro,
              const playback_options &opt, std::vector<render_job> &jobs) {
    int status = 0;
    for (const std::string &path : paths) {
        std::string out = ro.out;
        if (!ro.out_dir.empty())
            out = ro.out_dir + "/" + without_extension(base_name(path)) + "." + ro.type;
        if (!ro.all_subsongs) {
            jobs.push_back({path, out, opt});
            continue;
        }
        context_ptr probe = load_module_or_report(path);
        if (!probe) {
            status = EXIT_FILE_ERROR;
            continue;
        }
        for (int i = 0, n = sequence_count(probe.get()); i < n; i++) {
            render_job job{path, numbered(out, i), opt};
            job.opt.subsong = i;
            jobs.push_back(job);
        }
    }
    return status;
}

int check_usage(const std::vector<std::string> &paths, const render_options &ro,
                const playback_options &opt) {
    auto usage = [](const std::string &what, const std::string &why) {
        report_error(what, why);
        return EXIT_USAGE;
    };
    if (ro.raw && ro.out != "-") return usage(ro.out, "--raw writes to standard output: use -o -");
    if (!ro.raw && ro.out == "-") return usage(ro.out, "writing to standard output needs --raw");
    if (ro.out.empty() == ro.out_dir.empty())
        return usage("render", "give either -o FILE or -d FOLDER");
    if (!ro.out.empty() && paths.size() > 1)
        return usage(ro.out, "-o names one output: use -d FOLDER for several files");
    if (ro.raw && ro.all_subsongs)
        return usage(ro.out, "--all-subsongs writes numbered files and cannot use --raw");
    if (opt.float_out && opt.eight_bit)
        return usage("render", "--float and --8bit exclude each other");
    if (opt.end_seconds >= 0 && opt.end_seconds <= opt.start_seconds)
        return usage("render", "--end-time must lie after --start");
    if (ro.raw) return 0;
    const std::string ext = ro.out.empty() ? ro.type : lower_extension(ro.out);
    SF_INFO info{};
    info.samplerate = opt.rate;
    info.channels = opt.mono ? 1 : 2;
    info.format = sound_format(ext, opt);
    if (!info.format)
        return usage(ro.out.empty() ? ext : ro.out,
                     "unknown output type (use .wav, .flac, .ogg or .opus, or --raw with -)");
    const int r = opt.rate;
    const bool opus_rate = r == 8000 || r == 12000 || r == 16000 || r == 24000 || r == 48000;
    if (!sf_format_check(&info) || (ext == "opus" && !opus_rate))
        return usage(ro.out.empty() ? ext : ro.out,
                     "the installed libsndfile cannot write this type at " +
                         std::to_string(opt.rate) + " Hz" +
                         (ext == "opus" ? " (Opus takes 8000, 12000, 16000, 24000, 48000)" : ""));
    if (!ro.out_dir.empty()) {
        struct stat st;
        if (stat(ro.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return usage(ro.out_dir, "is not a folder");
    }
    return 0;
}

} // namespace

int run_render(const std::vector<std::string> &paths, const render_options &ro,
               const playback_options &opt) {
    if (int status = check_usage(paths, ro, opt)) return status;
    std::vector<render_job> jobs;
    int status = plan_jobs(paths, ro, opt, jobs);

    // Names already taken, or given twice in this run, are refused before
    // anything is rendered.
    std::vector<char> skip(jobs.size(), 0);
    std::set<std::string> planned;
    for (size_t i = 0; i < jobs.size() && !ro.raw; i++) {
        if (!planned.insert(jobs[i].output).second) {
            report_error(jobs[i].input,
                         "gives the same output name as another file: " + jobs[i].output);
            skip[i] = 1;
            status = EXIT_FILE_ERROR;
            continue;
        }
        struct stat st;
        if (!ro.force && stat(jobs[i].output.c_str(), &st) == 0) {
            report_error(jobs[i].output, "exists (use --force to overwrite)");
            skip[i] = 1;
            status = EXIT_FILE_ERROR;
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = 0666 & ~mask;

    install_interrupt_handler();
    unsigned threads = ro.jobs > 0 ? unsigned(ro.jobs) : std::thread::hardware_concurrency();
    threads = std::clamp<unsigned>(threads, 1, unsigned(std::max<size_t>(jobs.size(), 1)));
    const bool progress = jobs.size() == 1 && !ro.raw && isatty(STDERR_FILENO);
    std::vector<int> results(jobs.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; !interrupted && (i = next++) < jobs.size();)
            if (!skip[i]) results[i] = render_one(jobs[i], ro.raw, ro.force, mode, progress);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++) pool.emplace_back(work);
    work();
    for (auto &t : pool) t.join();

    if (interrupted) return EXIT_INTERRUPTED;
    for (int r : results) status = std::max(status, r);
    return status;
}
