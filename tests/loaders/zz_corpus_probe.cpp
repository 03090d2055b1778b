// LOCAL probe, never committed.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include "loaders/registry.h"
#include "loading/loader_helpers.h"
// Runs the files found in the xm and s3m corpus folders through the matching loader and prints one
// line for each, with the results of test and load beside the title and the counts. Nothing is
// asserted, so the output has to be read.
extern const loader_entry xm_loader, s3m_loader;
TEST(Probe, Corpus) {
    for (auto [dir, l] : {std::pair{"xm", &xm_loader}, std::pair{"s3m", &s3m_loader}}) {
        for (auto &f : std::filesystem::directory_iterator(std::string("/work/shared/corpus") +
                                                           "/files/" + dir)) {
            std::ifstream in(f.path(), std::ios::binary);
            std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
            auto m = std::make_unique<loaded_module>();
            // The clearing comes before default_pan is set and module_init runs, since it would
            // wipe whatever they store.
            std::memset((void *)m.get(), 0, sizeof *m);
            m->default_pan = 100;
            module_init(*m);
            data_handle *h = handle_open_memory(d.data(), d.size());
            char title[64] = {};
            int t = l->test(h, title, 0);
            // test reads from the same handle, so load needs it back at byte 0.
            handle_seek(h, 0, SEEK_SET);
            int r = l->load(*m, h, 0);
            printf("%-45s t=%d r=%d [%s] '%s' ch=%d pat=%d ins=%d smp=%d\n",
                   f.path().filename().c_str(), t, r, m->mod.type, title, m->mod.num_channels,
                   m->mod.num_patterns, m->mod.num_instruments, m->mod.num_samples);
            handle_close(h);
            module_free(*m);
        }
    }
}
