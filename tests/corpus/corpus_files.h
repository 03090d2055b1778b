// SPDX-License-Identifier: MIT
// The corpus file list shared by the corpus tests: every regular file below
// QEL_CORPUS_DIR/files, relative and sorted, or one empty name when the
// corpus is absent (the tests then skip with a message).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel.h"

inline std::vector<std::string> corpus_files() {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    fs::path root = fs::path(QEL_CORPUS_DIR) / "files";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return {""};
    for (const auto &entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back("");
    return files;
}

// Test names from corpus paths: every character that is not alphanumeric
// becomes '_'.
inline std::string corpus_test_name(const ::testing::TestParamInfo<std::string> &info) {
    if (info.param.empty()) return "corpus_absent";
    std::string name = info.param;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

struct context_closer {
    void operator()(qel_context ctx) const { qel_free_context(ctx); }
};
