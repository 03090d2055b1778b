// SPDX-License-Identifier: MIT
// The eleven small Amiga and Acorn loaders as the library lists and finds
// them: the format list names them in registry order, and each fixture is
// recognised by the whole registry as its own format (from memory, or from
// a file for the formats that take files only) and loads with its type.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures/aley_writer.h"
#include "fixtures/amos_writer.h"
#include "fixtures/archimedes_tracker_writer.h"
#include "fixtures/coconizer_writer.h"
#include "fixtures/companion_dir.h"
#include "fixtures/desktop_tracker_writer.h"
#include "fixtures/digital_symphony_writer.h"
#include "fixtures/ims_writer.h"
#include "fixtures/loader_checks.h"
#include "fixtures/mfp_writer.h"
#include "fixtures/polly_writer.h"
#include "fixtures/slamtilt_writer.h"
#include "fixtures/tcb_writer.h"

namespace {

struct format_row {
    const char *format, *type, *file_name;
    std::vector<uint8_t> bytes;
    bool files_only;
};

std::vector<format_row> fixtures() {
    tcb_fixture::module tcb;
    tcb.samples = {{64, std::vector<uint8_t>(32, 0x90), -1}};
    amos_fixture::module amos;
    amos.instruments[0].data.resize(256, 6); // files below 256 bytes are no modules
    mfp_fixture::module mfp;
    mfp_fixture::block empty = mfp_fixture::plain_block({});
    mfp.patterns = {{empty, empty, empty, empty}, {empty, empty, empty, empty}};
    return {
        {"TCB Tracker", "TCB Tracker", "song.tcb", tcb_fixture::write(tcb), false},
        {"Desktop Tracker", "Desktop Tracker", "song.dsk",
         desktop_tracker_fixture::write(desktop_tracker_fixture::module{}), false},
        {"Archimedes Tracker", "Archimedes Tracker", "song.musx",
         archimedes_tracker_fixture::write(archimedes_tracker_fixture::song()), false},
        {"Digital Symphony", "Digital Symphony", "song.dsym",
         digital_symphony_fixture::write(digital_symphony_fixture::module{}), true},
        {"Slamtilt", "Slamtilt", "song.stim", slamtilt_fixture::write(slamtilt_fixture::module{}),
         false},
        {"Coconizer", "Coconizer", "song.coco",
         coconizer_fixture::write(coconizer_fixture::module{}), false},
        {"Images Music System", "Images Music System", "song.ims",
         ims_fixture::write(ims_fixture::module{}), false},
        {"Magnetic Fields Packer", "Magnetic Fields Packer", "mfp.song", mfp_fixture::write(mfp),
         true},
        {"AMOS Music Bank", "AMOS Music Bank", "song.abk", amos_fixture::write(amos), false},
        {"Aley Keptr (ALM)", "Aley's Module", "song.alm",
         aley_fixture::write(aley_fixture::module{}), true},
        {"Polly Tracker", "Polly Tracker", "song.polly",
         polly_fixture::write(polly_fixture::module{}), false},
    };
}

TEST(AcornAmigaFormats, FormatListNamesThemInRegistryOrder) {
    std::vector<std::string> list;
    for (const char *const *n = qel_get_format_list(); *n; n++) list.emplace_back(*n);
    size_t last = 0;
    for (const format_row &r : fixtures()) {
        auto at = std::find(list.begin(), list.end(), r.format);
        ASSERT_NE(at, list.end()) << r.format;
        size_t index = static_cast<size_t>(at - list.begin());
        EXPECT_GE(index, last) << r.format;
        last = index;
    }
}

TEST(AcornAmigaFormats, TheRegistryFindsEachFixture) {
    companion_dir d;
    testing::internal::CaptureStderr(); // the missing MFP sample file
    for (const format_row &r : fixtures()) {
        SCOPED_TRACE(r.format);
        qel_test_info info{};
        if (!r.files_only) {
            ASSERT_EQ(qel_test_module_from_memory(r.bytes.data(), long(r.bytes.size()), &info), 0);
            EXPECT_STREQ(info.type, r.format);
        } else {
            EXPECT_NE(qel_test_module_from_memory(r.bytes.data(), long(r.bytes.size()), &info), 0);
        }
        const std::string path = d.write(r.file_name, r.bytes);
        ASSERT_EQ(qel_test_module(path.c_str(), &info), 0);
        EXPECT_STREQ(info.type, r.format);
        qel_context_owner c;
        ASSERT_EQ(qel_load_module(c.ctx, path.c_str()), 0);
        qel_module_info_record mi{};
        qel_get_module_info(c.ctx, &mi);
        EXPECT_STREQ(mi.mod->type, r.type);
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
