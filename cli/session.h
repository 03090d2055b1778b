// SPDX-License-Identifier: MIT
// What every qel subcommand shares: the playback options, loading a module
// into a context with a clear error message, and starting the player with the
// options applied.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qel.h"

struct playback_options {
    int subsong = 0;
    double start_seconds = 0;
    int loops = 1; // play until the song has looped this many times
    bool mono = false;
    std::string interp = "linear";
    int amplify = 1;
    int separation = 70;
    bool no_filter = false;
    int rate = 44100;
    bool eight_bit = false;
};

struct context_deleter {
    void operator()(qel_engine_context *ctx) const { qel_free_context(ctx); }
};
using context_ptr = std::unique_ptr<qel_engine_context, context_deleter>;

// Exit statuses: 1 for a failure with a file, 2 for a usage error.
constexpr int EXIT_FILE_ERROR = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130; // stopped by Ctrl-C or a termination request

// Prints "qel: FILE: reason" on standard error.
void report_error(const std::string &file, const std::string &reason);

// Loads `path` into a new context; on failure reports it and returns null.
context_ptr load_module_or_report(const std::string &path);

// Starts the player with the options (rate, format, subsong, start time,
// mixer parameters). Returns 0 or reports the failure and returns non-zero.
int start_with_options(qel_context ctx, const std::string &path, const playback_options &opt);

// Output format bits for the options.
int output_format(const playback_options &opt);

// Number of sequences of the loaded module.
int sequence_count(qel_context ctx);

// Subcommands
int run_info(const std::string &path, bool json);
int run_render(const std::string &path, const std::string &out, bool raw, bool all_subsongs,
               const playback_options &opt);
int run_play(const std::vector<std::string> &paths, const playback_options &opt);
