// SPDX-License-Identifier: MIT
// A C++17 program of an outside project: qel.h must compile cleanly under
// -std=c++17 -Wall -Wextra -pedantic -Werror, and the calls must link.
#include <qel.h>

#include <cstdio>
#include <cstring>

// Pins the record sizes and version packing at compile time, then calls the linked library on a
// context with no module loaded, turning failed checks into the exit status.
static_assert(sizeof(qel_note_event) == 8, "note events are 8 bytes");
static_assert(sizeof(qel_channel_info_record) == 24, "channel records are 24 bytes");
static_assert(QEL_VERSION_NUMBER ==
                  ((QEL_VERSION_MAJOR << 16) | (QEL_VERSION_MINOR << 8) | QEL_VERSION_PATCH),
              "the version number packs the three parts");

int main() {
    int failures = 0;
    // A failed check is only counted, so the later ones still run and report.
    auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "cxx17 consumer: %s\n", what);
            failures++;
        }
    };
    check(qel_get_version() == QEL_VERSION_NUMBER, "library and header versions agree");
    check(std::strcmp(qel_error_string(-QEL_ERR_FORMAT), qel_error_string(QEL_ERR_FORMAT)) == 0,
          "a result and its code give the same text");
    qel_context ctx = qel_create_context();
    check(ctx != nullptr, "create a context");
    qel_module_info_record info;
    // Fills the record with nonzero bytes, so the null and zero checked below must have been
    // written by the call.
    std::memset(&info, 0x5a, sizeof info);
    qel_get_module_info(ctx, &info);
    check(info.mod == nullptr && info.num_sequences == 0, "module information zeroed");
    qel_free_context(ctx);
    if (failures == 0) std::printf("cxx17 consumer: ok\n");
    return failures != 0;
}
