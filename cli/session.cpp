// SPDX-License-Identifier: MIT
// Loading and starting a module for the command-line player.
#include "session.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// Control characters (a newline in a file name, say) are shown escaped, so
// a message stays one line and cannot forge another.
std::string printable_text(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out;
}

void report_error(const std::string &file, const std::string &reason) {
    std::fprintf(stderr, "qel: %s: %s\n", printable_text(file).c_str(),
                 printable_text(reason).c_str());
}

context_ptr load_module_or_report(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        report_error(path, std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        report_error(path, "is a directory");
        return nullptr;
    }
    context_ptr ctx(qel_create_context());
    if (!ctx) {
        report_error(path, "out of memory");
        return nullptr;
    }
    // Ctrl-C waits until the load returns: an external decoder is then
    // stopped and its temporary file removed, whatever the signal does next.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    int result = qel_load_module(ctx.get(), path.c_str());
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (result < 0) {
        report_error(path, qel_error_string(result));
        return nullptr;
    }
    return ctx;
}

int output_format(const playback_options &opt) {
    int format = 0;
    if (opt.mono) format |= QEL_FORMAT_MONO;
    if (opt.eight_bit) format |= QEL_FORMAT_8BIT | QEL_FORMAT_UNSIGNED;
    return format;
}

int sequence_count(qel_context ctx) {
    qel_module_info_record info;
    qel_get_module_info(ctx, &info);
    return info.num_sequences;
}

static int interpolation_of(const std::string &name) {
    if (name == "nearest") return QEL_INTERP_NEAREST;
    if (name == "spline") return QEL_INTERP_SPLINE;
    return QEL_INTERP_LINEAR;
}

int start_with_options(qel_context ctx, const std::string &path, const playback_options &opt) {
    int result = qel_start_player(ctx, opt.rate, output_format(opt));
    if (result < 0) {
        report_error(path, qel_error_string(result));
        return EXIT_FILE_ERROR;
    }
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION, interpolation_of(opt.interp));
    qel_set_player(ctx, QEL_PARAM_AMPLIFY, opt.amplify);
    qel_set_player(ctx, QEL_PARAM_SEPARATION, opt.separation);
    qel_set_player(ctx, QEL_PARAM_DSP, opt.no_filter ? 0 : QEL_DSP_LOWPASS);

    qel_module_info_record info;
    qel_get_module_info(ctx, &info);
    if (opt.subsong < 0 || opt.subsong >= info.num_sequences) {
        report_error(path, "no subsong " + std::to_string(opt.subsong) + " (the module has " +
                               std::to_string(info.num_sequences) + ")");
        return EXIT_FILE_ERROR;
    }
    if (opt.subsong > 0) qel_set_position(ctx, info.sequences[opt.subsong].entry_order);
    // Choosing the subsong makes it the current sequence at once, so the
    // seek below looks for the start time inside that subsong.
    // Far past any song's end (or 1e300) seeks as far as an int reaches.
    if (opt.start_seconds > 0)
        qel_seek_time(ctx, opt.start_seconds < INT_MAX / 1000.0 ? int(opt.start_seconds * 1000)
                                                                : INT_MAX);
    return 0;
}
