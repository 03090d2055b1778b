// SPDX-License-Identifier: MIT
// qel: the command-line player of libqel. Subcommands: play, render, info,
// formats. Parsing is CLI11's; every failure is one line on standard error
// and exit status 1 (2 for usage errors).
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "session.h"

namespace {

void add_playback_options(CLI::App *cmd, playback_options &opt) {
    cmd->add_option("--subsong", opt.subsong, "Subsong to play (0 = the first)")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--start", opt.start_seconds, "Start this many seconds into the song")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--loops", opt.loops, "Play until the song has looped N times")
        ->check(CLI::Range(1, 1000));
    cmd->add_flag("--mono", opt.mono, "Mono output");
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
    app.require_subcommand(1);

    playback_options opt;
    std::vector<std::string> play_files;
    auto *play = app.add_subcommand("play", "Play modules through the sound system");
    play->add_option("FILE", play_files, "Module files")->required();
    add_playback_options(play, opt);

    std::string render_file, render_out;
    bool raw = false, all_subsongs = false;
    auto *render = app.add_subcommand("render", "Render a module to WAV or FLAC (or raw PCM)");
    render->add_option("FILE", render_file, "Module file")->required();
    render->add_option("-o,--output", render_out, "Output file (.wav or .flac), or - with --raw")
        ->required();
    render->add_flag("--raw", raw,
                     "Write raw PCM (16-bit native or 8-bit unsigned) to standard output");
    render->add_flag("--all-subsongs", all_subsongs,
                     "Render each subsong to its own numbered file");
    render->add_option("--rate", opt.rate, "Output rate in Hz (4000..49170)")
        ->check(CLI::Range(4000, 49170));
    render->add_flag("--8bit", opt.eight_bit, "8-bit output");
    add_playback_options(render, opt);

    std::string info_file;
    bool json = false;
    auto *info = app.add_subcommand("info", "Describe a module");
    info->add_option("FILE", info_file, "Module file")->required();
    info->add_flag("--json", json, "One JSON object with stable keys");

    app.add_subcommand("formats", "List the formats the library reads");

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
    if (*render) return run_render(render_file, render_out, raw, all_subsongs, opt);
    if (*info) return run_info(info_file, json);
    for (const char *const *name = qel_get_format_list(); *name; name++) std::printf("%s\n", *name);
    return 0;
}
