// SPDX-License-Identifier: MIT
// The plug-in's settings in the host's store and dialog 101, driven through
// the in-memory platform binding.
#include <algorithm>

#include "fixtures/s3m_writer.h"
#include "plugin/resource.h"
#include "plugin_fixture.h"

namespace {

// The names stand without the "LIBQEL/" prefix, as the fake host records its writes.
const std::vector<std::string> write_order = {"mixing_freq",   "amplify",        "loop",
                                              "force_mono",    "interpolation",  "filter",
                                              "pan_amplitude", "formats_ignored"};

TEST_F(plugin_test, fresh_store_gives_the_defaults) {
    request();
    const plugin_settings &s = plugin().settings;
    EXPECT_EQ(s.mixing_freq, 44100);
    EXPECT_EQ(s.amplify, 0);
    EXPECT_EQ(s.loop, 0);
    EXPECT_EQ(s.force_mono, 0);
    EXPECT_EQ(s.interpolation, 1);
    EXPECT_EQ(s.filter, 1);
    EXPECT_EQ(s.pan_amplitude, 50);
    for (int flag : plugin().format_ignored) EXPECT_EQ(flag, 0);
    // Falling back to defaults must not write them to the store.
    EXPECT_TRUE(host().writes.empty());
}

TEST_F(plugin_test, stored_values_are_read_as_they_stand) {
    fake_host &h = host();
    // 48000 and 9 are not among the dialog's choices, yet reading keeps them; they are replaced
    // when the dialog opens. The entry under OTHER shows that the section name counts.
    h.ints = {{"LIBQEL/mixing_freq", 48000},
              {"LIBQEL/amplify", 9},
              {"LIBQEL/loop", 1},
              {"LIBQEL/force_mono", 1},
              {"LIBQEL/interpolation", 0},
              {"LIBQEL/filter", 0},
              {"LIBQEL/pan_amplitude", 70},
              {"OTHER/loop", 0}};
    request();
    const plugin_settings &s = plugin().settings;
    EXPECT_EQ(s.mixing_freq, 48000);
    EXPECT_EQ(s.amplify, 9);
    EXPECT_EQ(s.loop, 1);
    EXPECT_EQ(s.force_mono, 1);
    EXPECT_EQ(s.interpolation, 0);
    EXPECT_EQ(s.filter, 0);
    EXPECT_EQ(s.pan_amplitude, 70);
}

TEST_F(plugin_test, formats_ignored_items_are_range_checked) {
    const struct {
        const char *text;
        std::vector<int> set;
    } cases[] = {
        {"", {}},       {"1;3", {1, 3}},          {"3;1;999", {1, 3}},
        {";;2;", {2}},  {"0;x;-1;2a;1 ;+1", {0}}, {"99999999999999999999999;1", {1}},
        {"00001", {1}},
    };
    // Four flags allow the numbers 0 to 3. An item must consist of digits alone, so "2a", "1 " and
    // "+1" are skipped, while "00001" counts as 1. A bad, empty or overflowing item is dropped
    // without stopping those after it.
    for (const auto &c : cases) {
        std::vector<int> ignored(4, 0);
        formats_ignored_parse(c.text, ignored);
        std::vector<int> expected(4, 0);
        for (int n : c.set) expected[static_cast<size_t>(n)] = 1;
        EXPECT_EQ(ignored, expected) << c.text;
    }
    host().texts["LIBQEL/formats_ignored"] = "1;999";
    request();
    // The size is asserted first because the next lines index the vector.
    ASSERT_GE(plugin().format_ignored.size(), 2u);
    EXPECT_EQ(plugin().format_ignored[1], 1);
    EXPECT_EQ(plugin().format_ignored[0], 0);
}

TEST_F(plugin_test, dialog_shows_settings_and_ok_stores_them_in_order) {
    host().ints["LIBQEL/pan_amplitude"] = 55;
    host().ints["LIBQEL/filter"] = 0;
    const plugin_interface &r = request();
    int owner = 0;
    // The expectations inside the script run only if the dialog is opened, so the counter is
    // checked after configure.
    int ran = 0;
    memory_set_dialog_script([&](memory_dialog &d) {
        ran++;
        EXPECT_EQ(d.id, 101);
        EXPECT_EQ(d.owner, &owner);
        // The trackbar works in steps of ten: 55 is shown as position 5, and OK stores 5 x 10, so
        // the odd 5 is lost even when the user leaves the control alone.
        EXPECT_EQ(d.controls[IDC_PAN].position, 5);
        EXPECT_EQ(d.controls[IDC_PAN].high, 10);
        EXPECT_EQ(d.controls[IDC_RATE].items,
                  (std::vector<std::string>{"44100", "22050", "11025"}));
        EXPECT_EQ(d.controls[IDC_RATE].current, 0);
        EXPECT_EQ(d.controls[IDC_AMPLIFY].items,
                  (std::vector<std::string>{"Normal", "x2", "x4", "x8"}));
        EXPECT_FALSE(d.controls[IDC_FILTER].checked);
        EXPECT_TRUE(d.controls[IDC_INTERPOLATION].checked);
        EXPECT_FALSE(d.controls[IDC_LOOP].checked);
        const memory_control &list = d.controls[IDC_FORMATS];
        ASSERT_EQ(list.items.size(), plugin().format_names.size());
        for (size_t j = 0; j < list.items.size(); j++) {
            EXPECT_EQ(list.items[j], plugin().format_names[j]);
            EXPECT_TRUE(list.selected[j]);
        }
        EXPECT_EQ(list.caret, 0);
        // Amplify is stored as the list index, here 2 for "x4", while the rate is stored as the
        // frequency itself, so row 2 becomes 11025.
        d.controls[IDC_AMPLIFY].current = 2;
        d.controls[IDC_RATE].current = 2;
        d.controls[IDC_MONO].checked = true;
        // Command 1 is the standard OK button and command 2, used further down, is Cancel.
        EXPECT_TRUE(d.send(DIALOG_COMMAND, 1));
        EXPECT_TRUE(d.ended);
    });
    r.configure(&owner);
    EXPECT_EQ(ran, 1);
    fake_host &h = host();
    EXPECT_EQ(h.writes, write_order);
    EXPECT_EQ(h.ints["LIBQEL/pan_amplitude"], 50);
    EXPECT_EQ(h.ints["LIBQEL/amplify"], 2);
    EXPECT_EQ(h.ints["LIBQEL/mixing_freq"], 11025);
    EXPECT_EQ(h.ints["LIBQEL/force_mono"], 1);
    EXPECT_EQ(h.ints["LIBQEL/filter"], 0);
    EXPECT_EQ(h.texts["LIBQEL/formats_ignored"], "");
    EXPECT_EQ(plugin().settings.mixing_freq, 11025);
    // The new rate and channel count are reported at once, without requesting the interface again.
    xmp_format_record format{};
    r.set_format(&format);
    EXPECT_EQ(format.rate, 11025u);
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.bytes_per_sample, 2u);
}

TEST_F(plugin_test, deselected_formats_are_stored_as_a_list_and_take_effect) {
    const plugin_interface &r = request();
    const size_t count = plugin().format_names.size();
    ASSERT_GE(count, 2u);
    memory_set_dialog_script([&](memory_dialog &d) {
        // selected is indexed by the row in the dialog, whereas the store and format_ignored use
        // catalogue numbers; format_numbers translates from row to number.
        d.controls[IDC_FORMATS].selected[0] = false;
        d.controls[IDC_FORMATS].selected[count - 1] = false;
        d.send(DIALOG_COMMAND, 1);
    });
    r.configure(nullptr);
    const int first = plugin().format_numbers[0], last = plugin().format_numbers[count - 1];
    EXPECT_EQ(host().texts["LIBQEL/formats_ignored"],
              std::to_string(first) + ";" + std::to_string(last));
    EXPECT_EQ(plugin().format_ignored[static_cast<size_t>(first)], 1);
    EXPECT_EQ(plugin().format_ignored[static_cast<size_t>(last)], 1);

    // Deselect all and OK: nothing is claimed any more.
    memory_set_dialog_script([&](memory_dialog &d) {
        d.send(DIALOG_COMMAND, IDC_DESELECT_ALL);
        d.send(DIALOG_COMMAND, 1);
    });
    r.configure(nullptr);
    xmp_host_file mod = memory_file(small_mod("song"));
    EXPECT_EQ(r.check_file("song.mod", &mod), 0);
    // Every shown format deselected: their numbers, in ascending order.
    std::vector<int> numbers = plugin().format_numbers;
    std::sort(numbers.begin(), numbers.end());
    std::string all;
    for (int n : numbers) all += (all.empty() ? "" : ";") + std::to_string(n);
    EXPECT_EQ(host().texts["LIBQEL/formats_ignored"], all);

    // Select all brings them back; the stored text is read the same way.
    memory_set_dialog_script([&](memory_dialog &d) {
        d.send(DIALOG_COMMAND, IDC_SELECT_ALL);
        d.send(DIALOG_COMMAND, 1);
    });
    r.configure(nullptr);
    // The same file is accepted again straight after OK, with no new request of the interface.
    EXPECT_EQ(r.check_file("song.mod", &mod), 1);
    EXPECT_EQ(host().texts["LIBQEL/formats_ignored"], "");
}

TEST_F(plugin_test, cancel_and_close_store_nothing_but_keep_normalised_values) {
    host().ints["LIBQEL/mixing_freq"] = 48000;
    host().ints["LIBQEL/amplify"] = 7;
    const plugin_interface &r = request();
    memory_set_dialog_script([&](memory_dialog &d) {
        // Values the dialog does not offer fall back to the first row, so 48000 selects 44100 and
        // amplify 7 selects "Normal".
        EXPECT_EQ(d.controls[IDC_RATE].current, 0);
        EXPECT_EQ(d.controls[IDC_AMPLIFY].current, 0);
        d.controls[IDC_LOOP].checked = true;
        EXPECT_TRUE(d.send(DIALOG_COMMAND, 2));
        EXPECT_TRUE(d.ended);
        EXPECT_EQ(d.result, 1);
    });
    r.configure(nullptr);
    EXPECT_TRUE(host().writes.empty());
    // The fallback changes the settings in memory but not the store, which still holds 48000. The
    // ticked loop box is discarded.
    EXPECT_EQ(host().ints["LIBQEL/mixing_freq"], 48000);
    EXPECT_EQ(plugin().settings.mixing_freq, 44100);
    EXPECT_EQ(plugin().settings.amplify, 0);
    EXPECT_EQ(plugin().settings.loop, 0);

    // Closing from the system menu, and commands the dialog does not know.
    memory_set_dialog_script([&](memory_dialog &d) {
        // An unknown command must report that it was not handled and leave the dialog open, so
        // that the close message after it still has something to end.
        EXPECT_FALSE(d.send(DIALOG_COMMAND, 4242));
        EXPECT_FALSE(d.ended);
        EXPECT_TRUE(d.send(DIALOG_CLOSE));
        EXPECT_EQ(d.result, 1);
    });
    r.configure(nullptr);
    EXPECT_TRUE(host().writes.empty());
}

// Deselections survive a release that reads more formats: the dialog of a
// build with a short list stores them, a build with a longer list reads them.
TEST_F(plugin_test, deselections_stay_when_the_format_list_grows) {
    const plugin_interface &r = request();
    const char *const *known = qel_get_known_formats();
    std::vector<const char *> old_release, new_release;
    for (size_t i = 0; known[i]; i++) {
        new_release.push_back(known[i]);
        // Keeping every third name plus the one under test makes the rows of the short list differ
        // from the catalogue numbers.
        if (i % 3 == 0 || std::string(known[i]) == "Scream Tracker 3")
            old_release.push_back(known[i]);
    }
    // The lists end with a null pointer, like the one from qel_get_known_formats.
    old_release.push_back(nullptr);
    new_release.push_back(nullptr);

    // The second argument is the same full catalogue in both calls and just the third, the formats
    // on show, changes. That keeps the stored number valid when the list grows.
    set_format_lists(plugin(), known, old_release.data());
    const int shown_row = [] {
        for (size_t j = 0; j < plugin().format_names.size(); j++)
            if (std::string(plugin().format_names[j]) == "Scream Tracker 3")
                return static_cast<int>(j);
        return -1;
    }();
    // Without this check a row of -1 would turn into a huge index in the cast below.
    ASSERT_GE(shown_row, 0);
    memory_set_dialog_script([&](memory_dialog &d) {
        d.controls[IDC_FORMATS].selected[static_cast<size_t>(shown_row)] = false;
        d.send(DIALOG_COMMAND, 1);
    });
    r.configure(nullptr);
    const std::string stored = host().texts["LIBQEL/formats_ignored"];

    set_format_lists(plugin(), known, new_release.data());
    // The text saved by the short build is parsed into the flags of the long one, as happens when
    // the settings are read after an upgrade.
    formats_ignored_parse(stored, plugin().format_ignored);
    const int s3m = format_number(plugin(), "Scream Tracker 3");
    // The whole catalogue is checked, so a number that landed on a neighbouring format would be
    // caught as well as a lost one.
    for (size_t j = 0; j < plugin().format_ignored.size(); j++)
        EXPECT_EQ(plugin().format_ignored[j], static_cast<int>(j) == s3m ? 1 : 0)
            << plugin().format_catalogue[j];
    xmp_host_file s3m_file = memory_file(s3m_fixture::write(s3m_fixture::module{}));
    xmp_host_file mod_file = memory_file(small_mod("song"));
    // The flags are also tried on real files: the deselected format is refused and a different one
    // still accepted.
    EXPECT_EQ(r.check_file("song.s3m", &s3m_file), 0);
    EXPECT_EQ(r.check_file("song.mod", &mod_file), 1);
}

} // namespace
