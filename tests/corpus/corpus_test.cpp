// SPDX-License-Identifier: MIT
// Real modules written by others: every file of a format the library is
// built for loads and renders to its end (or ten minutes) at 44.1 kHz. One
// test per file, so a failure names the module. Skipped when the corpus
// folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corpus/corpus_files.h"
#include "qel.h"

namespace {

namespace fs = std::filesystem;

// What a format's modules must show once loaded. Folders listed here must
// be recognised; files in other folders are played when some loader accepts
// them and skipped otherwise. A new format is one row. The type check sees
// the file's first bytes, so it can compare the type with the header.
struct corpus_format {
    const char *folder;
    const char *format_name; // as reported by qel_test_module; '|' between alternatives
    bool (*type_ok)(const char *type, const std::vector<uint8_t> &head);
};

bool tracker_guessed(const char *type, const std::vector<uint8_t> &) {
    return strncmp(type, "Unknown tracker", 15) != 0 && type[0] != 0;
}

int le16(const std::vector<uint8_t> &b, size_t at) {
    return at + 1 < b.size() ? b[at] | b[at + 1] << 8 : -1;
}

// XM: the tracker-name field (19 characters survive, trailing blanks go)
// and the version word, with the renames for trackers that leave no name
// or a misleading one.
bool xm_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    if (head.size() < 64) return false;
    std::string name(reinterpret_cast<const char *>(&head[38]), 19);
    name = name.substr(0, name.find('\0'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    uint32_t header_size = head[60] | head[61] << 8 | head[62] << 16 | uint32_t{head[63]} << 24;
    if (header_size == 275)
        name = "unknown tracker";
    else if (name.empty())
        name = "Digitrakker";
    if (name.rfind("FastTracker v 2.00", 0) == 0) name = "old ModPlug Tracker";
    char expected[64];
    snprintf(expected, sizeof expected, "%s XM %d.%02d", name.c_str(), head[59], head[58]);
    return name.rfind("MED2XM", 0) == 0 || expected == std::string(type);
}

// S3M: the tracker version word names the writer and its version.
bool s3m_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    int v = le16(head, 40);
    if (v < 0) return false;
    static const char *const writers[16] = {
        nullptr,          "Scream Tracker", "Imago Orpheus", "Impulse Tracker",
        "Schism Tracker", "OpenMPT",        "BeRoTracker",
    };
    char expected[64];
    const char *writer = v == 0x4100 ? "BeRoTracker" : writers[v >> 12];
    if (!writer)
        snprintf(expected, sizeof expected, "unknown (%04x) S3M", v);
    else if (v == 0x3216 || v == 0x3217)
        snprintf(expected, sizeof expected, "Impulse Tracker 2.14v%c S3M", v == 0x3216 ? '3' : '5');
    else
        snprintf(expected, sizeof expected, "%s %d.%02x S3M", writer, (v >> 8) & 15, v & 0xFF);
    return expected == std::string(type);
}

// IT: Impulse Tracker saves name their version in the created-with word;
// ModPlug Tracker 1.16 saves (cwt 2.17 with cmwt 2.00) are told apart and
// report compatible version 2.14, or 1.00 in sample mode. Other writers only
// need a type of the "<tracker> IT x.yy" form.
bool it_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    const int cwt = le16(head, 40), cmwt = le16(head, 42), flags = le16(head, 44);
    if (cwt < 0 || flags < 0 || head.size() < 64) return false;
    if (cwt >> 8 != 1 && cwt >> 8 != 2) return strstr(type, " IT ") != nullptr;
    char expected[64];
    if (cwt == 0x0217 && cmwt == 0x0200)
        snprintf(expected, sizeof expected, "ModPlug Tracker 1.16 IT %s",
                 (flags & 4) ? "2.14" : "1.00");
    else if (cwt == 0x0216 || cwt == 0x0217)
        snprintf(expected, sizeof expected, "Impulse Tracker 2.14v%c IT %d.%02x",
                 cwt == 0x0216 ? '3' : '5', cmwt >> 8, cmwt & 0xFF);
    else if (cwt == 0x0214 && memcmp(&head[60], "CHBI", 4) == 0)
        snprintf(expected, sizeof expected, "Chibi Tracker IT %d.%02x", cmwt >> 8, cmwt & 0xFF);
    else
        snprintf(expected, sizeof expected, "Impulse Tracker %d.%02x IT %d.%02x", cwt >> 8,
                 cwt & 0xFF, cmwt >> 8, cmwt & 0xFF);
    return expected == std::string(type);
}

// MED: MMD0/MMD1 files go to "MED 2.10/OctaMED", MMD2/MMD3 to "OctaMED";
// the type names the generation the tag gives.
bool med_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    if (head.size() < 4 || memcmp(head.data(), "MMD", 3) != 0) return false;
    const char *expected = head[3] == '1'   ? "OctaMED 4.00 MMD1"
                           : head[3] == '2' ? "OctaMED v5 MMD2"
                           : head[3] == '3' ? "OctaMED Soundstudio MMD3"
                                            : "MMD0";
    return strstr(type, expected) != nullptr;
}

// MTM: the version byte as major and minor nibble.
bool mtm_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    if (head.size() < 4) return false;
    char expected[64];
    snprintf(expected, sizeof expected, "MultiTracker %d.%02d MTM", head[3] >> 4, head[3] & 15);
    return expected == std::string(type);
}

// Converted packed modules are typed with the packer's name.
template <const char *Name> bool packer_named(const char *type, const std::vector<uint8_t> &) {
    return strcmp(type, Name) == 0;
}
// Formats whose type text is one fixed string.
template <const char *Type> bool type_is(const char *type, const std::vector<uint8_t> &) {
    return strcmp(type, Type) == 0;
}
// 15-instrument modules are typed with the tracker their effects point to.
bool soundtracker_named(const char *type, const std::vector<uint8_t> &) {
    for (const char *name :
         {"Ultimate Soundtracker", "Soundtracker IX", "D.O.C Soundtracker 2.0", "unknown tracker"})
        if (strcmp(type, name) == 0) return true;
    return false;
}
// Startrekker modules from a folder without the companion file: the plain
// tracker name and the tag.
bool startrekker_plain(const char *type, const std::vector<uint8_t> &head) {
    if (head.size() < 1084) return false;
    std::string expected = "Startrekker " + std::string(head.begin() + 1080, head.begin() + 1084);
    return expected == type;
}
constexpr char oktalyzer[] = "Oktalyzer";
constexpr char digital_tracker[] = "Digital Tracker DTM";
// RAD: the version byte's nibbles.
bool rad_type_matches_header(const char *type, const std::vector<uint8_t> &head) {
    if (head.size() < 17) return false;
    char expected[16];
    snprintf(expected, sizeof expected, "RAD %d.%d", head[16] >> 4, head[16] & 15);
    return expected == std::string(type);
}

constexpr char hsc_tracker[] = "HSC-Tracker";
constexpr char amusic[] = "Amusic Adlib Tracker";

constexpr char player60a[] = "The Player 6.0a";
constexpr char player61a[] = "The Player 6.1a";
constexpr char prorunner2[] = "Prorunner 2.0";
constexpr char tracker_packer3[] = "Tracker Packer v3";

constexpr corpus_format corpus_formats[] = {
    {"mod", "Amiga Protracker/Compatible", tracker_guessed},
    {"xm", "Fast Tracker II", xm_type_matches_header},
    {"it", "Impulse Tracker", it_type_matches_header},
    {"s3m", "Scream Tracker 3", s3m_type_matches_header},
    {"med_mmd", "MED 2.10/OctaMED|OctaMED", med_type_matches_header},
    {"okt", "Oktalyzer", type_is<oktalyzer>},
    {"dtm", "Digital Tracker", type_is<digital_tracker>},
    {"mtm", "Multitracker", mtm_type_matches_header},
    {"soundtracker15", "Soundtracker", soundtracker_named},
    {"startrekker_flt4", "Startrekker", startrekker_plain},
    {"packed_player60a", player60a, packer_named<player60a>},
    {"packed_player61a", player61a, packer_named<player61a>},
    {"packed_prorunner2", prorunner2, packer_named<prorunner2>},
    {"packed_trackerpacker3", tracker_packer3, packer_named<tracker_packer3>},
    {"rad", "Reality Adlib Tracker", rad_type_matches_header},
    {"hsc", hsc_tracker, type_is<hsc_tracker>},
    {"amusic_amd", amusic, type_is<amusic>},
};

// Durations openmpt123 reports for files of the rarer formats, as a second
// opinion: the scanned length of the first sequence must agree within
// 0.5 % + 150 ms.
struct reference_duration {
    const char *file;
    int ms;
};
constexpr reference_duration reference_durations[] = {
    {"okt/khval-cheapdisk__OKT.Contrast", 207360},
    {"dtm/tin-st-diskmags-dba12__GAMEOVE2.DTM", 138960},
    {"dtm/tin-st-diskmags-dba12__MAFXCOO2.DTM", 116799},
    {"dtm/tin-st-diskmags-dba12__MELTECH2.DTM", 246160},
    {"dtm/tin-st-diskmags-dba12__SIMPLE.DTM", 183493},
    {"dtm/tin-st-diskmags-dba13__DREAMSOF.DTM", 173640},
    {"dtm/tin-st-diskmags-dba14__CONCEPT.DTM", 351440},
    // sxiii_4be5a747 is left out: its restart byte is 106, which libopenmpt
    // reads as a timer tempo (1:32.9); we play it at the default tempo as
    // Soundtracker IX does (1:20.6).
    {"soundtracker15/sxiii_66bd9ef3.mod", 145920},
    {"soundtracker15/sxiii_e53f097a.mod", 199680},
    {"startrekker_flt4/sxiii_757e6539.mod", 552139},
    {"startrekker_flt4/sxiii_8dc70bae.mod", 30720},
};

void expect_reference_duration(const std::string &relative, const qel_module_info_record &mod) {
    for (const reference_duration &r : reference_durations) {
        if (relative != r.file) continue;
        ASSERT_GT(mod.num_sequences, 0);
        EXPECT_NEAR(mod.sequences[0].duration, r.ms, r.ms * 0.005 + 150) << relative;
    }
}

constexpr int RATE = 44100;
constexpr int MAX_MS = 10 * 60 * 1000;

bool format_name_matches(const std::string &names, const std::string &name) {
    size_t from = 0;
    for (;;) {
        size_t bar = names.find('|', from);
        if (names.substr(from, bar - from) == name) return true;
        if (bar == std::string::npos) return false;
        from = bar + 1;
    }
}

const corpus_format *format_of(const std::string &folder) {
    for (const corpus_format &f : corpus_formats)
        if (folder == f.folder) return &f;
    return nullptr;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, LoadsAndRendersToTheEnd) {
    if (GetParam().empty())
        GTEST_SKIP() << "corpus folder " << QEL_CORPUS_DIR
                     << "/files not found; set QEL_CORPUS_DIR to run the corpus tests";
    fs::path relative(GetParam());
    std::string folder = relative.begin()->string();
    std::string path = (fs::path(QEL_CORPUS_DIR) / "files" / relative).string();
    const corpus_format *format = format_of(folder);
    // Songs of The Player sit beside their original Protracker modules and
    // beside their sample data, which is no module.
    std::string file = relative.filename().string();
    if (folder.rfind("packed_player", 0) == 0 && file.rfind("SMP.", 0) == 0) {
        qel_test_info none{};
        EXPECT_LT(qel_test_module(path.c_str(), &none), 0)
            << "sample data claimed as " << none.type;
        return;
    }
    if (file.rfind("mod.", 0) == 0 || file.rfind("MOD.", 0) == 0) format = format_of("mod");

    std::unique_ptr<qel_engine_context, context_closer> ctx(qel_create_context());
    ASSERT_NE(ctx, nullptr);
    qel_test_info info{};
    int tested = qel_test_module(path.c_str(), &info);
    if (!format && tested < 0) GTEST_SKIP() << folder << ": no loader built for this format";
    // A file of another format is never taken for a packed module. (The
    // S404 files are songs of The Player inside StoneCracker packing.)
    if (folder.rfind("packed_", 0) != 0 && folder != "s404" && tested == 0) {
        // The known formats end with the 43 packers' names.
        const char *const *known = qel_get_known_formats();
        long count = 0;
        while (known[count]) count++;
        for (long k = std::max(0L, count - 43); k < count; k++)
            EXPECT_STRNE(info.type, known[k]) << "claimed by a converter";
    }
    ASSERT_EQ(tested, 0) << "not recognised: " << path;
    if (format) {
        EXPECT_TRUE(format_name_matches(format->format_name, info.type)) << info.type;
    }

    ASSERT_EQ(qel_load_module(ctx.get(), path.c_str()), 0) << path;
    qel_module_info_record mi{};
    qel_get_module_info(ctx.get(), &mi);
    ASSERT_NE(mi.mod, nullptr);
    if (format) {
        std::vector<uint8_t> head(1084); // up to the end of the Protracker tag
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        head.resize(fread(head.data(), 1, head.size(), f));
        fclose(f);
        EXPECT_TRUE(format->type_ok(mi.mod->type, head)) << "type: " << mi.mod->type;
    }
    RecordProperty("type", mi.mod->type);
    expect_reference_duration(GetParam(), mi);

    ASSERT_EQ(qel_start_player(ctx.get(), RATE, 0), 0);
    qel_frame_info_record fi{};
    long frames = 0;
    while (qel_play_frame(ctx.get()) == 0) {
        qel_get_frame_info(ctx.get(), &fi);
        ASSERT_GE(fi.buffer_size, 0);
        frames += fi.buffer_size / 4;
        if (fi.loop_count > 0 || fi.time >= MAX_MS || frames >= long{RATE} * MAX_MS / 1000) break;
    }
    qel_end_player(ctx.get());
    EXPECT_GT(frames, 0) << "no audio rendered";
    qel_release_module(ctx.get());
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpus_files()), corpus_test_name);

} // namespace
