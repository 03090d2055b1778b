// SPDX-License-Identifier: MIT
// Temporary files: where they are made, how they are named and protected,
// and that removing them leaves nothing behind.
#include <gtest/gtest.h>

#include <set>

#include "loading/tempfile.h"
#include "scratch.h"

namespace {

// Steers create_temporary_file through TMPDIR and inspects what appears on disk. The call gives
// back an open stream and, through its argument, the name; the tests close the stream, then pass
// the name to remove_temporary_file and do not touch it again. folder_of cuts a path at its last
// slash.
std::string folder_of(const char *name) {
    std::string s = name;
    return s.substr(0, s.rfind('/'));
}

} // namespace

TEST(TempFile, MadeOwnerOnlyInTmpdirWithRandomQelNames) {
    scratch_folder dir;
    // The trailing slash must not be doubled in the name, or folder_of would return dir.path with
    // a slash after it.
    scoped_env tmp("TMPDIR", (dir.path + "/").c_str());
    std::set<std::string> names;
    std::vector<std::pair<FILE *, char *>> open;
    for (int i = 0; i < 20; i++) {
        char *name = nullptr;
        FILE *f = create_temporary_file(&name);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(folder_of(name), dir.path);
        std::string base = std::string(name).substr(dir.path.size() + 1);
        EXPECT_EQ(base.substr(0, 4), "qel_");
        // Four characters of prefix and six random ones.
        EXPECT_EQ(base.size(), 10u);
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(base.substr(4));
        open.push_back({f, name});
    }
    // Names do not follow the process id or a counter.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(names.count(std::to_string(getpid())), 0u);
    // Readable and writable; removal deletes the file.
    FILE *f = open[0].first;
    ASSERT_GE(fputs("abc", f), 0);
    rewind(f);
    char back[4] = {};
    EXPECT_EQ(fread(back, 1, 3, f), 3u);
    EXPECT_STREQ(back, "abc");
    for (auto &[stream, name] : open) {
        fclose(stream);
        // Copied first, because name is not to be used once it has been handed over for removal.
        std::string copy = name;
        remove_temporary_file(name);
        EXPECT_FALSE(std::filesystem::exists(copy));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    // A null name has to be accepted.
    remove_temporary_file(nullptr);
}

TEST(TempFile, FallsBackToSlashTmpForRelativeOrMissingTmpdir) {
    for (const char *value : {(const char *)nullptr, "", "relative/dir"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        scoped_env tmp("TMPDIR", value);
        char *name = nullptr;
        FILE *f = create_temporary_file(&name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(folder_of(name), "/tmp");
        fclose(f);
        remove_temporary_file(name);
    }
}

TEST(TempFile, UnusableFolderFailsWithoutName) {
    scratch_folder dir;
    scoped_env tmp("TMPDIR", dir.file("missing").c_str());
    // Starts as a non-null value, so the last check proves that the failing call itself cleared
    // it.
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(create_temporary_file(&name), nullptr);
    EXPECT_EQ(name, nullptr);
}
