// SPDX-License-Identifier: MIT
// Opening, playing, seeking and subsongs, and the information texts of the
// playing module, through the fake host.
#include <cstring>

#include "plugin_fixture.h"

namespace {

// What the library itself renders for the module with the plug-in's default
// settings, converted the way the host receives it, up to the loop.
std::vector<float> library_render(const std::vector<uint8_t> &bytes,
                                  int format = QEL_FORMAT_FLOAT) {
    // Frames are gathered one by one, and the frame that first reports a loop is dropped, so the
    // result stops where the module would start over.
    std::vector<float> out;
    qel_context ctx = qel_create_context();
    EXPECT_EQ(qel_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())), 0);
    EXPECT_EQ(qel_start_player(ctx, 44100, format), 0);
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION, QEL_INTERP_SPLINE);
    // The filter bit is added to the flags already set, so the other DSP defaults of the library
    // stay as they are.
    qel_set_player(ctx, QEL_PARAM_DSP, qel_get_player(ctx, QEL_PARAM_DSP) | QEL_DSP_LOWPASS);
    qel_set_player(ctx, QEL_PARAM_SEPARATION, 50);
    qel_set_player(ctx, QEL_PARAM_AMPLIFY, 0);
    qel_frame_info_record fi{};
    while (qel_play_frame(ctx) >= 0) {
        qel_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) break;
        const float *s = static_cast<const float *>(fi.buffer);
        // buffer_size counts bytes and a float takes four, so a quarter of it is the number of
        // samples. This holds for the default float format.
        out.insert(out.end(), s, s + fi.buffer_size / 4);
    }
    qel_end_player(ctx);
    qel_release_module(ctx);
    qel_free_context(ctx);
    return out;
}

// Reads until process gives less than a full block, which counts as the end. If the length is an
// exact multiple of the block, one more call returning 0 ends the loop. The guard stops a stream
// without an end; with block 1 a 3.84 s stereo module needs about 338,688 calls, far below it.
std::vector<float> play_all(const plugin_interface &r, uint32_t block) {
    std::vector<float> out;
    std::vector<float> buf(block);
    for (int guard = 0; guard < 10000000; guard++) {
        const uint32_t n = r.process(buf.data(), block);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n < block) break;
    }
    return out;
}

// The module bytes and the host file are kept in the fixture, so they last for the whole test and
// a test can hand the same bytes to the library for comparison.
class playback_test : public plugin_test {
  protected:
    xmp_host_file file;
    std::vector<uint8_t> bytes;

    // Goes through request() first, which reads the store again, so a test must put its settings
    // into host().ints before calling this. The ASSERT leaves this helper alone, not the calling
    // test.
    void open_mod(std::vector<uint8_t> b, const char *name = "song.mod") {
        bytes = std::move(b);
        file = memory_file(bytes);
        ASSERT_EQ(request().open(name, &file), 2);
    }
};

TEST_F(playback_test, plays_the_library_samples_to_the_end_in_any_block_size) {
    const std::vector<float> expected = library_render(small_mod("song", 2));
    ASSERT_GT(expected.size(), 10000u);
    // One sample at a time splits the stereo pairs, 777 falls out of step with the ticks, and
    // 1000000 is more than the whole module, so a single short call returns it.
    for (uint32_t block : {1u, 777u, 4096u, 1000000u}) {
        SCOPED_TRACE(block);
        open_mod(small_mod("song", 2));
        const plugin_interface &r = *pi;
        ASSERT_EQ(host().lengths.size(), 1u);
        // A pattern has 16 rows of 6 ticks, 96 ticks of 20 ms, which makes 1.92 s.
        EXPECT_FLOAT_EQ(host().lengths[0].first, 2 * 1.92f);
        EXPECT_EQ(host().lengths[0].second, 1);
        EXPECT_EQ(r.process(nullptr, 0), 0u);
        const std::vector<float> got = block == 1 ? play_all(r, 1) : play_all(r, block);
        // The sizes must agree before the memcmp, or it could read past the shorter vector.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        // The end holds: nothing more without a restart.
        float one;
        EXPECT_EQ(r.process(&one, 1), 0u);
        r.close();
        // close unloads the module but keeps the context, which is why its state can still be
        // asked for.
        EXPECT_EQ(qel_get_player(plugin().plugin_context, QEL_PARAM_STATE), QEL_STATE_UNLOADED);
        // The list has to be empty before the next round, which expects a single entry after open.
        host().lengths.clear();
    }
}

TEST_F(playback_test, settings_reach_the_player_and_the_format) {
    // Each value differs from its default, so a setting that failed to reach the player would show
    // up.
    host().ints = {{"LIBQEL/interpolation", 0},  {"LIBQEL/filter", 0},
                   {"LIBQEL/pan_amplitude", 80}, {"LIBQEL/amplify", 3},
                   {"LIBQEL/force_mono", 1},     {"LIBQEL/mixing_freq", 22050}};
    open_mod(small_mod("song"));
    const qel_context ctx = plugin().plugin_context;
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_INTERPOLATION), QEL_INTERP_NEAREST);
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_DSP) & QEL_DSP_LOWPASS, 0);
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_SEPARATION), 80);
    EXPECT_EQ(qel_get_player(ctx, QEL_PARAM_AMPLIFY), 3);
    // Mono at 22050 Hz: one sample per frame, 1.92 s.
    const std::vector<float> got = play_all(*pi, 4096);
    // The expected count is 42,336 samples; the tolerance of 0.03 s is one and a half ticks.
    EXPECT_NEAR(static_cast<double>(got.size()), 22050 * 1.92, 22050 * 0.03);
    xmp_format_record format{};
    pi->set_format(&format);
    EXPECT_EQ(format.rate, 22050u);
    EXPECT_EQ(format.channels, 1u);
}

TEST_F(playback_test, position_zero_after_the_end_restarts_only_with_loop_set) {
    const std::vector<float> expected = library_render(small_mod("song"));
    open_mod(small_mod("song"));
    play_all(*pi, 4096);
    // With loop unset in the store, a request for position 0 after the end is refused with -1.
    EXPECT_EQ(pi->set_position(0), -1.0);

    // The store is changed before open_mod because the settings are read when the interface is
    // requested. The module is opened a second time without a close in between.
    host().ints["LIBQEL/loop"] = 1;
    open_mod(small_mod("song"));
    play_all(*pi, 4096);
    EXPECT_EQ(pi->set_position(0), 0.0);
    const std::vector<float> again = play_all(*pi, 4096);
    ASSERT_EQ(again.size(), expected.size());
    EXPECT_EQ(std::memcmp(again.data(), expected.data(), again.size() * sizeof(float)), 0);
}

TEST_F(playback_test, seeking_is_exact_to_the_millisecond_and_never_reads_past_a_tick) {
    const std::vector<float> expected = library_render(small_mod("song", 2));
    open_mod(small_mod("song", 2));
    std::vector<float> buf(5000);
    // An odd count leaves the read position in the middle of a stereo pair and of a tick, so the
    // seeks that follow start from an awkward place.
    EXPECT_EQ(pi->process(buf.data(), 333), 333u);
    // The first seek goes forward to 1 ms after the second pattern begins, the second goes back to
    // 3 ms inside a tick, and the last returns to the start.
    for (int ms : {1921, 503, 0}) {
        SCOPED_TRACE(ms);
        EXPECT_DOUBLE_EQ(pi->set_position(ms), ms / 1000.0);
        // The division comes before the doubling, so the index is even and points at the first
        // sample of a pair: 503 ms gives 22,182 frames and index 44,364.
        const size_t first = size_t(ms) * 44100 / 1000 * 2;
        EXPECT_EQ(pi->process(buf.data(), 5000), 5000u);
        ASSERT_LE(first + 5000, expected.size());
        EXPECT_EQ(std::memcmp(buf.data(), expected.data() + first, 5000 * sizeof(float)), 0);
        // tick_read_pos counts samples while buffer_size counts bytes. Equality is allowed, as it
        // means the tick is used up.
        EXPECT_LE(plugin().tick_read_pos, plugin().frame_info.buffer_size / 4);
    }
    // To the end, then a seek straight after; a time past the end fails.
    play_all(*pi, 4096);
    // Unlike position 0, a later time is accepted after the end even though loop is not set.
    EXPECT_DOUBLE_EQ(pi->set_position(500), 0.5);
    EXPECT_LE(pi->process(buf.data(), 5000), 5000u);
    EXPECT_LE(plugin().tick_read_pos, plugin().frame_info.buffer_size / 4);
    // The largest positive value has its top bit clear, so it is taken as a time of about 24.8
    // days and not as a subsong request.
    EXPECT_EQ(pi->set_position(0x7fffffff), -1.0);
}

TEST_F(playback_test, subsong_requests_switch_sequences_and_report_their_length) {
    // The first pattern jumps back to order 0, so order 1 is not reached from it and becomes a
    // sequence of its own.
    open_mod(small_mod("song", 2, true));
    ASSERT_EQ(plugin().module_info.num_sequences, 2);
    float total = 0;
    EXPECT_EQ(pi->get_subsongs(&total), 2u);
    EXPECT_FLOAT_EQ(total, 3.84f);
    EXPECT_NE(
        general_info_text().find("Subsongs\t1. 0:01 - 1 orders [playing]\r\t2. 0:01 - 1 orders\r"),
        std::string::npos)
        << general_info_text();

    host().lengths.clear();
    // With the top bit set, the value asks for a subsong and the low bits give its number, counted
    // from 0. The text shown to the user counts from 1, so this one is listed as 2.
    EXPECT_EQ(pi->set_position(static_cast<int32_t>(0x80000001u)), 0.0);
    EXPECT_EQ(plugin().current_subsong, 1);
    ASSERT_EQ(host().lengths.size(), 1u);
    // The length reported after the switch is that of the chosen subsong, not the 3.84 s of both
    // together.
    EXPECT_FLOAT_EQ(host().lengths[0].first, 1.92f);
    EXPECT_NE(general_info_text().find("\t2. 0:01 - 1 orders [playing]\r"), std::string::npos);
    const std::vector<float> second = play_all(*pi, 4096);
    EXPECT_NEAR(static_cast<double>(second.size()), 44100 * 2 * 1.92, 44100 * 2 * 0.03);

    // A single-subsong request hides the list; out of range is refused.
    EXPECT_EQ(pi->set_position(static_cast<int32_t>(0xC0000000u)), 0.0);
    EXPECT_EQ(general_info_text().find("Subsongs"), std::string::npos);
    EXPECT_EQ(pi->set_position(static_cast<int32_t>(0x80000005u)), -1.0);
    // A refused request still leaves its number in current_subsong, so the field must not be read
    // as proof that such a subsong exists.
    EXPECT_EQ(plugin().current_subsong, 5);
}

TEST_F(playback_test, one_sequence_refuses_a_second_subsong_without_touching_the_player) {
    open_mod(small_mod("song"));
    std::vector<float> buf(1000);
    pi->process(buf.data(), 1000);
    const int pos = plugin().tick_read_pos;
    // The module has one sequence, so number 1 is out of range. The unchanged read position shows
    // that the refusal comes before playback is disturbed.
    EXPECT_EQ(pi->set_position(static_cast<int32_t>(0x80000001u)), -1.0);
    EXPECT_EQ(plugin().current_subsong, 1);
    EXPECT_EQ(plugin().tick_read_pos, pos);
}

TEST_F(playback_test, open_refuses_what_cannot_be_played) {
    // open is called directly here because open_mod asserts success.
    request();
    xmp_host_file junk = memory_file(std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(pi->open("junk.mod", &junk), 0);
    xmp_host_file missing = path_file("/nonexistent/dir/song.mod");
    EXPECT_EQ(pi->open("/nonexistent/dir/song.mod", &missing), 0);
    // After both failures the context still answers, with no module loaded, and the calls below
    // must cope with that state.
    EXPECT_EQ(qel_get_player(plugin().plugin_context, QEL_PARAM_STATE), QEL_STATE_UNLOADED);
    EXPECT_EQ(pi->get_tags(), nullptr);
    float f = 0;
    EXPECT_EQ(pi->process(&f, 1), 0u);
}

TEST_F(playback_test, general_information_lists_player_format_and_counts) {
    open_mod(small_mod("song", 2));
    const qel_module_record &mod = *plugin().module_info.mod;
    qel_test_info info{};
    qel_test_module_from_memory(bytes.data(), static_cast<long>(bytes.size()), &info);
    const std::string expected = std::string("\rPlayer\tqel-libqel v0.9.20 (libQEL 4.3.12)\r") +
                                 "Format\t" + info.type + "\r" + "Tracker\t" + mod.type +
                                 "\r\rChannels\t4\rOrders\t2\rPatterns\t2\r" +
                                 "Samples\t31\r\r"; // the samples have no names
    EXPECT_EQ(general_info_text(), expected);
    // The filling of X makes a missing terminator visible, since the string would then run on past
    // the expected text.
    std::vector<char> buf(HOST_INFO_TEXT_SIZE, 'X');
    pi->get_general_info(buf.data());
    EXPECT_EQ(std::string(buf.data()), expected);
    pi->get_general_info(nullptr);

    char type[HOST_FORMAT_TEXT_SIZE];
    pi->get_format_text(type, nullptr);
    EXPECT_STREQ(type, mod.type);
    pi->get_format_text(nullptr, nullptr);
    pi->get_comment(type); // no comment: nothing appended
    EXPECT_TRUE(host().entries.empty());

    char *tags = pi->get_tags();
    ASSERT_NE(tags, nullptr);
    // The tags are pairs of zero-terminated strings closed by an empty one. The comparison covers
    // 25 bytes, 9 + 4 + 6 + 5 + 1, because a string compare would stop after "filetype".
    EXPECT_EQ(std::memcmp(tags, "filetype\0MOD\0title\0song\0\0", 25), 0);
}

// Module information set up by hand, for texts the small modules cannot show.
struct crafted_module {
    // The vectors must have their final size before install, which stores pointers to their data.
    // Names may still be edited in place afterwards.
    qel_module_record mod{};
    std::vector<qel_sample> samples;
    std::vector<qel_instrument> instruments;
    std::vector<qel_sequence> sequences;
    char comment[16] = "hello";

    void install(const char *format_text) {
        plugin_state &p = plugin();
        mod.samples = samples.data();
        mod.num_samples = static_cast<int>(samples.size());
        mod.instruments = instruments.data();
        mod.num_instruments = static_cast<int>(instruments.size());
        // The plug-in state now points into this object, so a test has to clear module_info before
        // the object goes out of scope; TearDown runs after that and shuts the plug-in down.
        p.module_info = {};
        p.module_info.mod = &mod;
        p.module_info.comment = comment;
        p.module_info.num_sequences = static_cast<int>(sequences.size());
        p.module_info.sequences = sequences.data();
        copy_text(p.format_text, sizeof p.format_text, format_text);
    }
};

TEST_F(plugin_test, subsong_durations_hours_and_tracker_line) {
    request();
    crafted_module m;
    // The type equals the format text, so no Tracker line is expected.
    std::strcpy(m.mod.type, "Same Name");
    m.mod.length = 10;
    m.samples.resize(2);
    m.instruments.resize(3);
    // Each entry holds the first order and the length in milliseconds. Orders are counted up to
    // the next entry, or to mod.length for the last: 4, 3 and 3. 3723000 ms reads 1:2:03 with the
    // minutes unpadded, and 999 ms is cut to 0:00.
    m.sequences = {{0, 65000}, {4, 3723000}, {7, 999}};
    m.install("Same Name");
    plugin().current_subsong = 1;
    EXPECT_EQ(general_info_text(),
              "\rPlayer\tqel-libqel v0.9.20 (libQEL 4.3.12)\rFormat\tSame Name\r\r"
              "Channels\t0\rOrders\t10\rPatterns\t0\rSamples\t3\r\r"
              "Subsongs\t1. 1:05 - 4 orders\r\t2. 1:2:03 - 3 orders [playing]\r"
              "\t3. 0:00 - 3 orders\r\r");
    float total = 0;
    EXPECT_EQ(get_subsongs(&total), 3u);
    EXPECT_FLOAT_EQ(total, 3788.999f);
    plugin().module_info = {};
}

TEST_F(plugin_test, texts_for_the_host_are_bounded) {
    request();
    crafted_module m;
    std::memset(m.mod.type, 'T', sizeof m.mod.type); // no terminator
    std::memset(m.mod.name, 'N', sizeof m.mod.name);
    m.install(std::string(200, 'F').c_str());
    EXPECT_EQ(std::strlen(plugin().format_text), 63u);
    // The eight spare bytes keep a write past the host's size inside the array, where the X at
    // index 64 would reveal it.
    char buf[HOST_FORMAT_TEXT_SIZE + 8];
    std::memset(buf, 'X', sizeof buf);
    get_format_text(buf, nullptr);
    EXPECT_EQ(std::strlen(buf), 63u);
    EXPECT_EQ(buf[64], 'X');
    // A 64-character title is left out of the tags; without a file type
    // there are then none.
    plugin().file_type_text.clear();
    EXPECT_EQ(get_tags(), nullptr);
    // The general text shows the full 64 characters of the unterminated field, so reading must
    // stop at the field's size.
    EXPECT_NE(general_info_text().find("Tracker\t" + std::string(64, 'T') + "\r"),
              std::string::npos);
    plugin().module_info = {};
}

TEST_F(plugin_test, comment_and_sample_lists_go_through_the_host) {
    request();
    crafted_module m;
    m.samples.resize(2);
    m.instruments.resize(2);
    std::memcpy(m.instruments[0].name, "piano", 6);
    std::memset(m.samples[1].name, 'S', sizeof m.samples[1].name); // no terminator
    m.install("x");
    std::vector<char> buf(4096, 'X');
    get_comment(buf.data());
    ASSERT_EQ(host().entries.size(), 1u);
    EXPECT_EQ(host().entries[0].text, "hello");
    host().entries.clear();

    get_sample_list(buf.data());
    // Headings have an empty label and an unnamed entry shows a single space. The instrument list
    // gets its own heading because a sample name exists as well.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", "Instrument List:\r"}, {"001", "piano"}, {"002", " "},
        {"", "Sample List:\r"},     {"001", " "},     {"002", std::string(32, 'S')}};
    ASSERT_EQ(host().entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(host().entries[i].label, expected[i].first) << i;
        EXPECT_EQ(host().entries[i].text, expected[i].second) << i;
    }

    // No sample names: one list headed "Sample List:" and a closing zero.
    std::memset(m.samples[1].name, 0, sizeof m.samples[1].name);
    host().entries.clear();
    // Refilling the buffer ensures that the two zeros checked below were written by this call.
    std::fill(buf.begin(), buf.end(), 'X');
    get_sample_list(buf.data());
    ASSERT_EQ(host().entries.size(), 3u);
    EXPECT_EQ(host().entries[0].text, "Sample List:\r");
    const std::string written = "Sample List:\r001\tpiano002\t ";
    EXPECT_EQ(std::string(buf.data(), written.size()), written);
    EXPECT_EQ(buf[written.size()], '\0');
    EXPECT_EQ(buf[written.size() + 1], '\0');
    get_sample_list(nullptr);
    plugin().module_info = {};
}

} // namespace
