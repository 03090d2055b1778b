// SPDX-License-Identifier: MIT
// Epic Games UMX: modules wrapped in a made-up package prefix are found by
// their signature and load through their own loader at the found start,
// with the bare module's type, title and audio; signatures that would start
// before the package, or that are cut by the search window, are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fixtures/file_bytes.h"
#include "fixtures/loader_checks.h"
#include "fixtures/small_modules_writer.h"

extern const loader_entry umx_loader;

namespace {

using bytes = std::vector<uint8_t>;

// The package magic, `padding` bytes of table-like filler, then the module.
bytes wrapped(const bytes &module, size_t padding) {
    bytes out = {0xC1, 0x83, 0x2A, 0x9E};
    for (size_t i = 0; i < padding; i++) out.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0x40 : 0));
    out.insert(out.end(), module.begin(), module.end());
    return out;
}

struct rendering {
    std::string type, name;
    bytes pcm;
    int result;
};

rendering render(const bytes &file) {
    rendering r;
    qel_context_owner c;
    r.result = qel_load_module_from_memory(c.ctx, file.data(), static_cast<long>(file.size()));
    if (r.result != 0) return r;
    qel_module_info_record mi{};
    qel_get_module_info(c.ctx, &mi);
    r.type = mi.mod->type;
    r.name = mi.mod->name;
    if (qel_start_player(c.ctx, 22050, 0) != 0) return r;
    r.pcm.resize(22050 * 4 * 2);
    qel_play_buffer(c.ctx, r.pcm.data(), static_cast<int>(r.pcm.size()), 0);
    qel_end_player(c.ctx);
    return r;
}

void expect_same_as_bare(const bytes &module, size_t padding, const char *what,
                         bool audible = false) {
    rendering bare = render(module);
    ASSERT_EQ(bare.result, 0) << what;
    bytes package = wrapped(module, padding);
    EXPECT_EQ(test_bytes(umx_loader, package, 0, ""), 0) << what;
    qel_test_info info{};
    ASSERT_EQ(qel_test_module_from_memory(package.data(), static_cast<long>(package.size()), &info),
              0);
    EXPECT_STREQ(info.type, "Epic Games UMX") << what;
    rendering inner = render(package);
    ASSERT_EQ(inner.result, 0) << what;
    EXPECT_EQ(inner.type, bare.type) << what;
    EXPECT_EQ(inner.name, bare.name) << what;
    EXPECT_TRUE(inner.pcm == bare.pcm) << what << ": audio differs";
    if (audible) {
        EXPECT_NE(std::count(bare.pcm.begin(), bare.pcm.end(), 0),
                  static_cast<long>(bare.pcm.size()))
            << what << ": silent";
    }
}

TEST(UmxLoader, FixturesLoadAtTheirStart) {
    expect_same_as_bare(small_xm_module(), 100, "xm");
    expect_same_as_bare(small_it_module(), 33, "it");
    expect_same_as_bare(small_s3m_module(), 1, "s3m");
    expect_same_as_bare(small_mod_module(), 300, "mod");
}

TEST(UmxLoader, CorpusModulesLoadAtTheirStart) {
    const std::string root = std::string(QEL_CORPUS_DIR) + "/files/";
    struct pick {
        const char *file;
        size_t padding;
    } picks[] = {{"xm/ballz-data__finalman-quickie.xm", 200},
                 {"it/biniax2-data__biniax_common00.it", 12},
                 {"s3m/bb__bb.s3m", 60},
                 {"mod/black-box__ein1.mod", 160}};
    for (const pick &p : picks) {
        std::string path = root + p.file;
        bytes module = read_file(path);
        if (module.empty()) GTEST_SKIP() << "corpus absent: " << path;
        expect_same_as_bare(module, p.padding, path.c_str(), true);
    }
}

TEST(UmxLoader, RefusesSignaturesOutsideThePackage) {
    bytes package = wrapped({}, 1496); // 1500 bytes
    EXPECT_LT(test_bytes(umx_loader, package, 0, nullptr), 0);
    std::memcpy(&package[40], "SCRM", 4); // an S3M header would start before the package
    EXPECT_LT(test_bytes(umx_loader, package, 0, nullptr), 0);
    std::memcpy(&package[1490], "Extended Module:", 10); // cut by the search window
    EXPECT_LT(test_bytes(umx_loader, package, 0, nullptr), 0);
    bytes longer = package;
    longer.resize(1600);
    std::memcpy(&longer[1490], "Extended Module:", 16); // runs past the 1500 bytes read
    EXPECT_LT(test_bytes(umx_loader, longer, 0, nullptr), 0);
    std::memcpy(&package[1000], "M.K.", 4); // a MOD would start before the package
    EXPECT_LT(test_bytes(umx_loader, package, 0, nullptr), 0);
    package[0] = 0xC2;
    std::memcpy(&package[100], "IMPM", 4);
    EXPECT_LT(test_bytes(umx_loader, package, 0, nullptr), 0) << "no package magic";
    package[0] = 0xC1;
    EXPECT_EQ(test_bytes(umx_loader, package, 0, ""), 0);
    EXPECT_EQ(test_bytes(umx_loader, package, 9, ""), 0) << "package after other data";
}

TEST(UmxLoader, DamagedPackages) {
    expect_survives_damage(wrapped(small_xm_module(), 50));
}

} // namespace
