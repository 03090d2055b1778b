// Runs the whole test program with TMPDIR pointing at a private folder and
// fails the run when any temporary file is still there at the end: every
// load, test and depack path must remove what it created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch.h"

namespace {

class temp_folder_guard : public testing::Environment {
  public:
    void SetUp() override {
        const char *base = getenv("TMPDIR");
        std::string folder =
            std::string(base && base[0] == '/' ? base : "/tmp") + "/qel_tests_XXXXXX";
        if (!mkdtemp(folder.data())) return;
        dir_ = folder;
        previous_ = std::make_unique<scoped_env>("TMPDIR", dir_.c_str());
    }
    void TearDown() override {
        if (dir_.empty()) return;
        previous_.reset();
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir_, ec))
            ADD_FAILURE() << "temporary file left behind: " << entry.path();
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::string dir_;
    std::unique_ptr<scoped_env> previous_;
};

[[maybe_unused]] testing::Environment *const guard =
    testing::AddGlobalTestEnvironment(new temp_folder_guard);

} // namespace
