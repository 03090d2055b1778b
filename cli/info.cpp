// SPDX-License-Identifier: MIT
// `qel info`: what modules hold, as text (one block each) or as one JSON
// object per line.
#include <cstdio>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "session.h"

namespace {

// Writes the high four bits of each byte before the low four, so 0x4f becomes "4f" and the result
// is 32 lowercase digits.
std::string hex_digest(const uint8_t md5[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; i++) {
        out += digits[md5[i] >> 4];
        out += digits[md5[i] & 15];
    }
    return out;
}

// Probes the file by path, apart from the context that run_info has loaded. A failed probe gives
// an empty string, so "format" stays a string for print_text.
std::string format_name(const std::string &path) {
    qel_test_info test{};
    if (qel_test_module(path.c_str(), &test) == 0) return test.type;
    return "";
}

// Builds the one object behind both outputs: run_info dumps it as JSON or hands it to print_text,
// which looks up these keys by name and type, so a key changed here must change there too. Strings
// are copied into the object.
nlohmann::json describe(const std::string &path, const qel_module_info_record &info) {
    const qel_module_record &mod = *info.mod;
    nlohmann::json j;
    j["format"] = format_name(path);
    j["type"] = mod.type;
    j["title"] = mod.name;
    j["channels"] = mod.num_channels;
    j["patterns"] = mod.num_patterns;
    j["instruments"] = mod.num_instruments;
    // An explicit array keeps a module without instruments at [] where a default json value would
    // print null; samples and sequences do the same.
    nlohmann::json names = nlohmann::json::array();
    for (int i = 0; i < mod.num_instruments; i++) names.push_back(mod.instruments[i].name);
    j["instrument_names"] = names;
    nlohmann::json samples = nlohmann::json::array();
    for (int i = 0; i < mod.num_samples; i++) {
        const qel_sample &s = mod.samples[i];
        samples.push_back({{"name", s.name}, {"length", s.length}});
    }
    j["samples"] = samples;
    j["length"] = mod.length;
    nlohmann::json sequences = nlohmann::json::array();
    for (int i = 0; i < info.num_sequences; i++) {
        sequences.push_back({{"entry_order", info.sequences[i].entry_order},
                             {"duration_ms", info.sequences[i].duration}});
    }
    j["sequences"] = sequences;
    j["duration_ms"] = info.num_sequences > 0 ? info.sequences[0].duration : 0;
    j["md5"] = hex_digest(info.md5);
    // A null pointer must not reach the string conversion, so a missing comment becomes JSON null,
    // which print_text tests for.
    j["comment"] = info.comment ? nlohmann::json(info.comment) : nlohmann::json(nullptr);
    return j;
}

// Minutes do not roll over into hours: 83456 ms gives "1:23.456" and 3723004 ms gives "62:03.004".
std::string clock(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

void print_text(const nlohmann::json &j) {
    std::printf("Title:       %s\n", j["title"].get<std::string>().c_str());
    std::printf("Format:      %s\n", j["format"].get<std::string>().c_str());
    std::printf("Tracker:     %s\n", j["type"].get<std::string>().c_str());
    std::printf("Channels:    %d\n", j["channels"].get<int>());
    std::printf("Patterns:    %d\n", j["patterns"].get<int>());
    std::printf("Orders:      %d\n", j["length"].get<int>());
    std::printf("Instruments: %d\n", j["instruments"].get<int>());
    int index = 0;
    for (const auto &n : j["instrument_names"]) {
        std::string name = n.get<std::string>();
        if (!name.empty()) std::printf("  %3d  %s\n", index, name.c_str());
        // Unnamed entries are counted though not printed, so the number shown is the zero-based
        // slot in the module.
        index++;
    }
    std::printf("Samples:     %zu\n", j["samples"].size());
    index = 0;
    for (const auto &s : j["samples"]) {
        std::string name = s["name"].get<std::string>();
        // A slot is left out only when it has neither a name nor any frames.
        if (!name.empty() || s["length"].get<int>() > 0)
            std::printf("  %3d  %-32s %8d frames\n", index, name.c_str(), s["length"].get<int>());
        index++;
    }
    std::printf("Duration:    %s\n", clock(j["duration_ms"].get<int>()).c_str());
    index = 0;
    for (const auto &s : j["sequences"]) {
        std::printf("  subsong %d: order %d, %s\n", index++, s["entry_order"].get<int>(),
                    clock(s["duration_ms"].get<int>()).c_str());
    }
    std::printf("MD5:         %s\n", j["md5"].get<std::string>().c_str());
    if (!j["comment"].is_null())
        std::printf("Comment:\n%s\n", j["comment"].get<std::string>().c_str());
}

} // namespace

// A file that fails to load does not stop the run; the rest are still printed and the error status
// is kept for the end.
int run_info(const std::vector<std::string> &paths, bool json) {
    int status = 0;
    bool first = true;
    for (const std::string &path : paths) {
        context_ptr ctx = load_module_or_report(path);
        if (!ctx) {
            status = EXIT_FILE_ERROR;
            continue;
        }
        qel_module_info_record info;
        qel_get_module_info(ctx.get(), &info);
        nlohmann::json j = describe(path, info);
        if (json) {
            // One object per line, so a list of files reads line by line.
            j["file"] = path;
            // Indent -1 keeps the object on one line. Names that are not valid UTF-8 would make
            // dump throw by default; the replace handler substitutes U+FFFD for the bad bytes.
            std::printf("%s\n",
                        j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            if (paths.size() > 1)
                std::printf("%sFile:        %s\n", first ? "" : "\n", path.c_str());
            print_text(j);
        }
        // Reached only after a module was printed, so failed files at the start cause no leading
        // blank line.
        first = false;
    }
    return status;
}
