// SPDX-License-Identifier: MIT
// Runs the whole test program with TMPDIR pointing at a private folder and
// fails the run when any temporary file is still there at the end: every
// load, test and depack path must remove what it created. The folder name
// carries the process id, so folders of runs that crashed before the end
// are swept by the next run.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

#include "scratch.h"

namespace {

constexpr const char *PREFIX = "qel_tests_";

void sweep_dead_runs(const std::string &base) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(PREFIX, 0) != 0 || !entry.is_directory(ec)) continue;
        long pid = strtol(name.c_str() + strlen(PREFIX), nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

class temp_folder_guard : public testing::Environment {
  public:
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        sweep_dead_runs(base);
        std::string folder = base + "/" + PREFIX + std::to_string(getpid()) + "_XXXXXX";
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
