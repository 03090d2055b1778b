// SPDX-License-Identifier: MIT
// What every qel subcommand shares: the playback options, loading a module
// into a context with a clear error message, starting the player with the
// options applied (an exact seek for --start), and the interrupt flag.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "qel.h"

struct playback_options {
    int subsong = 0;
    double start_seconds = 0;
    double end_seconds = -1; // song time where a render stops; < 0: none
    int loops = 1;           // play until the song has looped this many times; 0: for ever
    bool mono = false;
    std::string interp = "linear";
    int amplify = 1;
    int separation = 70;
    bool no_filter = false;
    int rate = 44100;
    bool eight_bit = false;
    bool float_out = false; // 32-bit float from the library
};

struct render_options {
    std::string out;     // -o: one output file, or "-" with raw
    std::string out_dir; // -d: outputs named from the inputs
    std::string type = "wav";
    bool raw = false;
    bool all_subsongs = false;
    bool force = false;
    int jobs = 0; // 0: one per core
};

struct context_deleter {
    void operator()(qel_engine_context *ctx) const { qel_free_context(ctx); }
};
using context_ptr = std::unique_ptr<qel_engine_context, context_deleter>;

// Exit statuses: 1 for a failure with a file, 2 for a usage error, 130 after
// an interrupt (Ctrl-C), as shells report a command ended by SIGINT.
constexpr int EXIT_FILE_ERROR = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

// Set by SIGINT and SIGTERM once install_interrupt_handler has run.
extern volatile std::sig_atomic_t interrupted;
void install_interrupt_handler();

// Prints "qel: FILE: reason" on standard error.
void report_error(const std::string &file, const std::string &reason);

// The last part of a path.
std::string base_name(const std::string &path);

// Loads `path` into a new context; on failure reports it and returns null.
context_ptr load_module_or_report(const std::string &path);

// Starts the player with the options (rate, format, subsong, mixer
// parameters) and seeks exactly to the start time. Returns 0 or reports the
// failure and returns an exit status. `*first` is then the frame of the
// frame-info buffer where playback starts (that tick is already played), or
// -1 when the next qel_play_frame gives the first audio.
int start_with_options(qel_context ctx, const std::string &path, const playback_options &opt,
                       int *first);

// Output format bits for the options.
int output_format(const playback_options &opt);

// Bytes of one output frame for the options.
int frame_bytes(const playback_options &opt);

// Number of sequences of the loaded module.
int sequence_count(qel_context ctx);

// Subcommands
int run_info(const std::vector<std::string> &paths, bool json);
int run_render(const std::vector<std::string> &paths, const render_options &ro,
               const playback_options &opt);
int run_play(const std::vector<std::string> &paths, const playback_options &opt);
