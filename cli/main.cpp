// SPDX-License-Identifier: MIT
// qel: the command-line player of libqel. Subcommands: play, render, info,
// formats. Parsing is CLI11's; every failure is one line on standard error
// and exit status 1 (2 for usage errors, 130 after Ctrl-C).
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"

namespace {

// Runs once for play and once for render with the same opt. CLI11 keeps references to its fields
// and fills them during parse, so opt must still be alive then.
void add_playback_options(CLI::App *cmd, playback_options &opt) {
    // The upper bound is unknown until a module is loaded, so start_with_options checks it against
    // num_sequences. With --all-subsongs, plan_jobs overwrites this value for each job.
    cmd->add_option("--subsong", opt.subsong, "Subsong to play (0 = the first)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--start", opt.start_seconds, "Start this many seconds into the song")
        ->check(CLI::NonNegativeNumber);
    // With N = 2, output stops at the first tick that reports a loop count of 2, and that tick is
    // dropped. A render with 0 still ends at max_render_seconds.
    cmd->add_option("--loops", opt.loops, "Play until the song has looped N times (0: for ever)")
        ->check(CLI::Range(0, 1000));
    cmd->add_option("--rate", opt.rate, "Output rate in Hz (4000..49170)")
        ->check(CLI::Range(4000, 49170));
    cmd->add_flag("--mono", opt.mono, "Mono output");
    // interpolation_of maps these names and treats one it does not know as linear, so a name added
    // here must be added there too.
    cmd->add_option("--interp", opt.interp, "Interpolation")
        ->check(CLI::IsMember({"nearest", "linear", "spline"}));
    cmd->add_option("--amplify", opt.amplify, "Output gain (0..3)")->check(CLI::Range(0, 3));
    cmd->add_option("--separation", opt.separation, "Stereo separation in percent (-100..100)")
        ->check(CLI::Range(-100, 100));
    cmd->add_flag("--no-filter", opt.no_filter, "Switch the resonant filter off");
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"qel: play, render and describe tracker music modules", "qel"};
    app.set_version_flag("--version", std::string("qel ") + QEL_VERSION);
    // Exactly one subcommand must be given, so play and render never both write to opt, and the
    // fall-through at the end of main can only mean formats.
    app.require_subcommand(1);

    playback_options opt;
    std::vector<std::string> play_files;
    auto *play = app.add_subcommand("play", "Play modules through the sound system");
    play->add_option("FILE", play_files, "Module files")->required();
    add_playback_options(play, opt);

    std::vector<std::string> render_files;
    render_options ro;
    auto *render =
        app.add_subcommand("render", "Render modules to WAV, FLAC, Ogg or Opus (or raw PCM)");
    render->add_option("FILE", render_files, "Module files")->required();
    // Exactly one of -o and -d is required. check_usage enforces this after parsing, along with
    // the other rules that span several options.
    render->add_option("-o,--output", ro.out,
                       "Output file (.wav, .flac, .ogg, .opus), or - with --raw");
    render->add_option("-d,--output-dir", ro.out_dir,
                       "Folder for the outputs, named from the inputs and --type");
    render->add_option("-t,--type", ro.type, "Output type with -d")
        ->check(CLI::IsMember({"wav", "flac", "ogg", "opus"}));
    // run_render caps this at the number of jobs and counts the calling thread: -j 8 with three
    // jobs uses three threads.
    render->add_option("-j,--jobs", ro.jobs, "Files rendered at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    render->add_flag("--force", ro.force, "Overwrite existing output files");
    render->add_flag("--raw", ro.raw,
                     "Write raw PCM (16-bit native or 8-bit unsigned) to standard output");
    render->add_flag("--all-subsongs", ro.all_subsongs,
                     "Render each subsong to its own numbered file");
    // Counted from the song's start, not from --start: --start 10 --end-time 15 at 48000 Hz writes
    // at most 240000 frames. A negative value means no end time.
    render->add_option("--end-time", opt.end_seconds, "Stop at this many seconds into the song")
        ->check(CLI::NonNegativeNumber);
    render->add_flag("--8bit", opt.eight_bit, "8-bit output");
    render->add_flag("--float", opt.float_out,
                     "32-bit float output (float WAV, 24-bit FLAC), peaks kept");
    add_playback_options(render, opt);

    std::vector<std::string> info_files;
    bool json = false;
    auto *info = app.add_subcommand("info", "Describe modules");
    info->add_option("FILE", info_files, "Module files")->required();
    info->add_flag("--json", json, "One JSON object per file and line, with stable keys");

    app.add_subcommand("formats", "List the formats the library reads");

    // The help and version requests derive from ParseError, so their handlers must come first, or
    // asking for help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "qel: %s\n", e.what());
        return EXIT_USAGE;
    }

    if (*play) return run_play(play_files, opt);
    if (*render) return run_render(render_files, ro, opt);
    if (*info) return run_info(info_files, json);
    // The list ends with a null pointer.
    for (const char *const *name = qel_get_format_list(); *name; name++) std::printf("%s\n", *name);
    return 0;
}
