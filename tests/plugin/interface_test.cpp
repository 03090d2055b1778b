// SPDX-License-Identifier: MIT
// The plug-in's export and record, file checks and file information, through
// the fake host.
#include <cstring>

#include "plugin_fixture.h"

namespace {

// The calls build on each other: the first refusal shows the box, and the later ones, for the same
// old version and for a newer one, must leave the count at 1.
TEST_F(plugin_test, old_host_gets_one_warning_then_silence_and_newer_hosts_nothing) {
    EXPECT_EQ(XMPIN_GetInterface(3, fake_host_procedure()), nullptr);
    ASSERT_EQ(memory_boxes().size(), 1u);
    EXPECT_EQ(memory_boxes()[0].text, "The qel-libqel plugin requires XMPlay 3.8 or above");
    EXPECT_EQ(memory_boxes()[0].caption, "");
    EXPECT_EQ(memory_boxes()[0].owner, nullptr);
    EXPECT_EQ(memory_boxes()[0].kind, BOX_WARNING);
    EXPECT_EQ(XMPIN_GetInterface(3, fake_host_procedure()), nullptr);
    EXPECT_EQ(memory_boxes().size(), 1u);
    EXPECT_EQ(XMPIN_GetInterface(5, fake_host_procedure()), nullptr);
    EXPECT_EQ(memory_boxes().size(), 1u);
    // The host procedure counts its calls up to four, so 0 proves that a refused version never
    // reached it.
    EXPECT_EQ(host().table_request_count, 0);
}

TEST_F(plugin_test, record_holds_name_types_and_routines_in_slot_order) {
    const plugin_interface &r = request();
    const int expected_tables[4] = {11, 0, 2, 1};
    ASSERT_EQ(host().table_request_count, 4);
    // The order is checked as well as the set, so rearranging the table requests in the plug-in
    // fails here.
    for (int i = 0; i < 4; i++) EXPECT_EQ(host().table_requests[i], expected_tables[i]);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_STREQ(r.name, "Kelvora Library (rev.20) (libQEL 4.3.12)");
    // Compares 17 bytes, the 15 letters of the name plus both zeros; a string compare would stop
    // at the first zero and miss the empty string that follows.
    EXPECT_EQ(std::memcmp(r.file_types, "Kelvora Library\0\0", 17), 0);
    EXPECT_EQ(r.unused9, nullptr);
    EXPECT_EQ(r.unused17, nullptr);
    EXPECT_EQ(r.unused19, nullptr);
    for (void *slot : r.unused22) EXPECT_EQ(slot, nullptr);
    // The routines have different signatures, so they are cast to one pointer type to be checked
    // in a single loop.
    const void *routines[] = {
        reinterpret_cast<const void *>(r.about),
        reinterpret_cast<const void *>(r.configure),
        reinterpret_cast<const void *>(r.check_file),
        reinterpret_cast<const void *>(r.get_file_info),
        reinterpret_cast<const void *>(r.open),
        reinterpret_cast<const void *>(r.close),
        reinterpret_cast<const void *>(r.set_format),
        reinterpret_cast<const void *>(r.get_tags),
        reinterpret_cast<const void *>(r.get_format_text),
        reinterpret_cast<const void *>(r.get_general_info),
        reinterpret_cast<const void *>(r.get_comment),
        reinterpret_cast<const void *>(r.set_position),
        reinterpret_cast<const void *>(r.get_granularity),
        reinterpret_cast<const void *>(r.process),
        reinterpret_cast<const void *>(r.get_sample_list),
        reinterpret_cast<const void *>(r.get_subsongs),
    };
    for (const void *routine : routines) EXPECT_NE(routine, nullptr);
    EXPECT_EQ(r.get_granularity(), 0.001);
    // Asking twice keeps the one playback context.
    const qel_context ctx = plugin().plugin_context;
    request();
    EXPECT_EQ(plugin().plugin_context, ctx);
}

TEST_F(plugin_test, about_box_names_version_build_date_and_library) {
    // Stands in for a window handle; just its address matters, to show that the owner is passed
    // through to the box.
    int owner = 0;
    request().about(&owner);
    ASSERT_EQ(memory_boxes().size(), 1u);
    const memory_box &box = memory_boxes()[0];
    EXPECT_EQ(box.owner, &owner);
    EXPECT_EQ(box.caption, "About qel-libqel");
    EXPECT_EQ(box.kind, BOX_INFO);
    EXPECT_EQ(box.text, std::string("qel-libqel version 0.9.20 (") + platform_build_date() +
                            ")\n\nUsing Kelvora Library libQEL 4.3.12");
}

TEST_F(plugin_test, format_list_is_sorted_in_a_copy) {
    const char *const *list = qel_get_format_list();
    std::vector<std::string> before;
    // The names are copied as strings before request() runs, because keeping the library's own
    // pointer would compare the list with itself and hide a reordering.
    for (size_t i = 0; list[i]; i++) before.emplace_back(list[i]);
    request();
    const std::vector<const char *> &names = plugin().format_names;
    ASSERT_EQ(names.size(), before.size());
    // Strictly less, so two names that differ only in case would fail as well as a wrong order.
    for (size_t j = 1; j < names.size(); j++)
        EXPECT_LT(strcasecmp(names[j - 1], names[j]), 0) << names[j];
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(before[i], list[i]) << "library list reordered";
    // There is one flag per catalogue entry, not per readable name, and all start at 0, meaning
    // nothing is deselected.
    EXPECT_EQ(plugin().format_ignored, std::vector<int>(plugin().format_catalogue.size(), 0));
}

// The numbers in "formats_ignored" index every format the library knows,
// sorted, so they do not move when a release reads more formats.
TEST_F(plugin_test, format_numbers_come_from_the_whole_catalogue) {
    request();
    const plugin_state &p = plugin();
    size_t known = 0;
    for (const char *const *n = qel_get_known_formats(); *n; n++) known++;
    // A fixed count, so a library that knows more or fewer formats fails here until the number is
    // updated.
    EXPECT_EQ(known, 103u);
    ASSERT_EQ(p.format_catalogue.size(), known) << "a readable format is not in the catalogue";
    for (size_t j = 1; j < known; j++)
        EXPECT_LT(strcasecmp(p.format_catalogue[j - 1], p.format_catalogue[j]), 0);
    ASSERT_EQ(p.format_numbers.size(), p.format_names.size());
    // format_numbers runs parallel to format_names: if the first readable name sits at catalogue
    // index 5, format_numbers[0] is 5.
    for (size_t j = 0; j < p.format_names.size(); j++)
        EXPECT_STREQ(p.format_catalogue[static_cast<size_t>(p.format_numbers[j])],
                     p.format_names[j]);
}

TEST_F(plugin_test, check_file_follows_the_deselected_formats) {
    const plugin_interface &r = request();
    xmp_host_file mod = memory_file(small_mod("song"));
    xmp_host_file junk = memory_file(std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(r.check_file("song.mod", &mod), 1);
    EXPECT_EQ(r.check_file("junk.bin", &junk), 0);

    // The library is asked directly for the type name it gives this module, so the test does not
    // hard-code which catalogue entry to deselect.
    qel_test_info info{};
    ASSERT_EQ(
        qel_test_module_from_memory(mod.bytes.data(), static_cast<long>(mod.bytes.size()), &info),
        0);
    const int j = format_index(info.type);
    // Must stop the test on failure, since a negative index cast to size_t below would become a
    // huge one.
    ASSERT_GE(j, 0) << info.type;
    plugin().format_ignored[static_cast<size_t>(j)] = 1;
    EXPECT_EQ(r.check_file("song.mod", &mod), 0);
    // Other formats deselected leave it playable.
    plugin().format_ignored.assign(plugin().format_ignored.size(), 1);
    // Now every flag but this one is set, the reverse of the case above, so the flag of the
    // detected type alone must decide.
    plugin().format_ignored[static_cast<size_t>(j)] = 0;
    EXPECT_EQ(r.check_file("song.mod", &mod), 1);
}

// The lock count is compared with a starting value and grows by 1 for a check, 1 for file
// information and 2 for an open. Both host files are used with the same name, so the kind of the
// file, not the name passed, must decide whether the lock is taken.
TEST_F(plugin_test, path_tests_and_loads_take_the_load_lock_memory_ones_do_not) {
    const plugin_interface &r = request();
    const std::string path = ::testing::TempDir() + "plugin_lock_test.mod";
    const std::vector<uint8_t> bytes = small_mod("song");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the bytes to disk; the plug-in opens the file by its path and needs it
    // complete.
    std::fclose(f);

    xmp_host_file by_path = path_file(path);
    xmp_host_file in_memory = memory_file(bytes);
    const int before = memory_lock_count();
    EXPECT_EQ(r.check_file(path.c_str(), &in_memory), 1);
    EXPECT_EQ(r.get_file_info(path.c_str(), &in_memory, nullptr, nullptr), 1u);
    EXPECT_EQ(memory_lock_count(), before);
    EXPECT_EQ(r.check_file(path.c_str(), &by_path), 1);
    EXPECT_EQ(memory_lock_count(), before + 1);
    EXPECT_EQ(r.get_file_info(path.c_str(), &by_path, nullptr, nullptr), 1u);
    EXPECT_EQ(memory_lock_count(), before + 2);
    EXPECT_EQ(r.open(path.c_str(), &by_path), 2); // load and test again
    EXPECT_EQ(memory_lock_count(), before + 4);
    r.close();
    std::remove(path.c_str());
}

// Entries are zero-terminated and an empty entry closes each subsong's list.
std::vector<std::string> split_tags(const char *tags, int subsongs = 1) {
    // The closing empty entry is kept in the result, so "filetype\0MOD\0\0" gives "filetype",
    // "MOD" and "". The tags must not be null and must hold at least the given number of lists, or
    // the loop reads past their end.
    std::vector<std::string> out;
    const char *p = tags;
    for (int i = 0; i < subsongs; i++) {
        for (;;) {
            std::string s(p);
            out.push_back(s);
            p += s.size() + 1;
            if (s.empty()) break;
        }
    }
    return out;
}

TEST_F(plugin_test, file_info_reports_lengths_and_tags_from_a_temporary_context) {
    const plugin_interface &r = request();
    xmp_host_file file = memory_file(small_mod("tagged song"));
    float *lengths = nullptr;
    char *tags = nullptr;
    // The directory has a dot and the extension is in mixed case, yet the tag expected below is
    // plain "MOD".
    ASSERT_EQ(r.get_file_info("dir.x/Song.Mod", &file, &lengths, &tags), 1u);
    ASSERT_NE(lengths, nullptr);
    // The expected length works out to 1.92.
    EXPECT_FLOAT_EQ(lengths[0], 16 * 6 * 0.02f);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(split_tags(tags),
              (std::vector<std::string>{"filetype", "MOD", "title", "tagged song", ""}));
    // The playback context is still unloaded, which shows that reading the information did not
    // load the module into it.
    EXPECT_EQ(qel_get_player(plugin().plugin_context, QEL_PARAM_STATE), QEL_STATE_UNLOADED);

    // No title and a .mod name: only the file type.
    xmp_host_file untitled = memory_file(small_mod(""));
    // Lengths are not wanted here, so null is passed for them; tags must still be filled in.
    ASSERT_EQ(r.get_file_info("a.mod", &untitled, nullptr, &tags), 1u);
    EXPECT_EQ(split_tags(tags), (std::vector<std::string>{"filetype", "MOD", ""}));
    // No title and no extension: no tags at all.
    ASSERT_EQ(r.get_file_info("noext", &untitled, nullptr, &tags), 1u);
    // tags still held the list from the call before, so null here shows that the plug-in stores
    // null rather than leaving the pointer alone.
    EXPECT_EQ(tags, nullptr);
    // A garbage file loads nothing.
    xmp_host_file junk = memory_file(std::vector<uint8_t>(4096, 0x5A));
    // Only the return value is checked; lengths and tags are not read after a failed load.
    EXPECT_EQ(r.get_file_info("junk.mod", &junk, &lengths, &tags), 0u);
}

// The extension is what follows the last dot of the file name, so "x.s3m.gz" gives "GZ" and the
// dot in "/a.b/noext" does not count. An extension of 254 characters is kept whole, while one of
// 300 gives an empty tag instead of a shortened one.
TEST_F(plugin_test, extension_tag_is_bounded_and_upper_case) {
    const std::string long_ext = "a." + std::string(300, 'x');
    const struct {
        std::string name;
        const char *tag;
    } cases[] = {
        {"song.mod", "MOD"},
        {"C:\\music\\tune.It", "IT"},
        {"/a.b/noext", ""},
        {"trailing.", ""},
        {"x.s3m.gz", "GZ"},
        {long_ext, ""},
        {"a." + std::string(254, 'y'), nullptr},
    };
    for (const auto &c : cases) {
        const std::string got = extension_tag(c.name.c_str());
        // A null tag marks the 254-character case, whose expected text is built below rather than
        // written out in the table.
        if (c.tag)
            EXPECT_EQ(got, c.tag) << c.name;
        else
            EXPECT_EQ(got, std::string(254, 'Y'));
    }
}

} // namespace
