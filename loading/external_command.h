// SPDX-License-Identifier: MIT
// Runs an external decompressor and copies its standard output into a stream.
// The program gets an argument vector (never a shell), is found on PATH but
// never in the current folder, reads the null device, has its standard error
// discarded, is waited for, and is stopped when it runs too long or writes
// too much. Every call has its own handles, so calls may overlap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct command_limits {
    uint64_t max_output;        // more output than this fails the call
    int time_limit_ms;          // a child still running after this is killed
    bool allow_programs = true; // false: a file that needs a program is refused
};

constexpr command_limits DEFAULT_COMMAND_LIMITS = {uint64_t(256) << 20, 30000};

// argv: null-terminated; argv[0] is the program name (looked up on PATH) or
// an absolute path. Returns 0 when the program ran, exited with status 0 and
// its whole output was written to `output`; -1 otherwise.
int run_command_to_file(const char *const *argv, FILE *output,
                        const command_limits &limits = DEFAULT_COMMAND_LIMITS);

// Full path of the program that run_command_to_file would start, or an empty
// string when there is none (exposed for the tests).
std::string find_program(const char *name);
