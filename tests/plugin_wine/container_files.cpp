// SPDX-License-Identifier: MIT
// Writes one file of each container and packer around a module, made by
// the test writers, so tools/test-plugin.sh can check that the Windows DLL
// under wine unpacks them as the native build does. The xz and LHA files
// are left out: the DLL has no decoder for them.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/lzw_writer.h"
#include "fixtures/lzx_writer.h"
#include "fixtures/s404_writer.h"
#include "fixtures/stream_writers.h"

namespace {

using bytes = std::vector<uint8_t>;

bool save(const std::string &path, const bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qel_container_files <module> <folder>\n");
        return 2;
    }
    bytes m;
    if (FILE *f = fopen(argv[1], "rb")) {
        uint8_t chunk[16384];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) m.insert(m.end(), chunk, chunk + n);
        fclose(f);
    }
    if (m.empty()) return 1;
    std::string dir = argv[2];
    const struct {
        const char *name;
        bytes file;
    } files[] = {
        {"module.gz", stream_fixture::gzip_bytes(m)},
        {"module.bz2", stream_fixture::bzip2_bytes(m)},
        {"module.zip", stream_fixture::zip_bytes({{"README", bytes(200, 'r')}, {"module", m}})},
        {"module.muse", stream_fixture::muse_bytes(m)},
        {"module.Z", lzw_fixture::compress_file(m)},
        {"module.arc", lzw_fixture::arc_file(m, 8)},
        {"module.arcfs", lzw_fixture::arcfs_file({{"Module", m}})},
        {"module.lzx", lzx_fixture::archive({{"module", m}})},
        {"module.s404", s404_fixture::compress(m)},
    };
    for (const auto &f : files)
        if (!save(dir + "/" + f.name, f.file)) return 1;
    return 0;
}
