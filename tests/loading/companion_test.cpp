// SPDX-License-Identifier: MIT
// Companion files: only a plain file name beside the module is opened, and
// only for reading.
#include <gtest/gtest.h>

#include <string>

#include "loading/loader_helpers.h"
#include "loading/temp_files.h"

namespace {

TEST(companion, OpensAPlainNameInTheModulesFolder) {
    write_scratch("bass.smp", {1, 2, 3});
    std::string dir = loading_scratch_dir(); // ends with '/'
    for (std::string folder : {dir, dir.substr(0, dir.size() - 1)}) {
        FILE *f = open_companion_file(folder.c_str(), "bass.smp");
        ASSERT_NE(f, nullptr) << folder;
        EXPECT_EQ(fgetc(f), 1);
        EXPECT_EQ(fputc('x', f), EOF); // read-only
        fclose(f);
    }
}

TEST(companion, RefusesAnythingButAPlainName) {
    write_scratch("inside", {1});
    std::string dir = loading_scratch_dir() + "sub/";
    const char *names[] = {"",           ".",          "..",       "../inside", "sub/../inside",
                           "/etc/hosts", "..\\inside", "C:inside", "df0:inside"};
    for (const char *name : names)
        EXPECT_EQ(open_companion_file(loading_scratch_dir().c_str(), name), nullptr) << name;
    EXPECT_EQ(open_companion_file(loading_scratch_dir().c_str(), nullptr), nullptr);
    EXPECT_EQ(open_companion_file(nullptr, "inside"), nullptr); // no folder: memory loads
    EXPECT_EQ(open_companion_file(dir.c_str(), "missing"), nullptr);
}

} // namespace
