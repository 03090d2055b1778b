// SPDX-License-Identifier: MIT
// Writes the seed inputs of the fuzz targets from the test fixture writers:
// one small module per loader family, one packed module per converter with
// a fixture packer (for the loaders and for the converter target), the MOD
// packed by each unpacker, and 8- and 16-bit WAVE files.
// Usage: make_seeds OUTPUT_FOLDER; the files land in OUTPUT_FOLDER/<target>/.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/mmcmp_writer.h"
#include "fixtures/packed_small_modules_writer.h"
#include "fixtures/powerpacker_writer.h"
#include "fixtures/hostile_modules_writer.h"
#include "fixtures/small_modules_writer.h"
#include "fixtures/xpk_sqsh_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

// The result of mkdir is ignored because the folder often exists from an earlier save; if it could
// not be made, fopen fails and reports it.
bool save(const std::string &folder, const std::string &name, const bytes &data) {
    mkdir(folder.c_str(), 0755);
    FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the file is closed even after a short write, and so that an error
    // while flushing buffered bytes counts as a failure.
    return std::fclose(f) == 0 && ok;
}

// Splits the file into two blocks, the first half stored as is and the rest compressed, so one
// seed holds both kinds. Each sub pairs an offset with a length: 1001 bytes give {0, 500} and
// {500, 501}, the odd byte going to the compressed block.
bytes mmcmp_seed(const bytes &file) {
    using namespace mmcmp_fixture;
    const size_t half = file.size() / 2;
    block stored;
    stored.subs = {{0, uint32_t(half)}};
    stored.data.assign(file.begin(), file.begin() + long(half));
    block packed;
    packed.flags = COMPRESSED;
    packed.width = 7;
    packed.subs = {{uint32_t(half), uint32_t(file.size() - half)}};
    packed.table = identity_table();
    encoder e{false, 7, {}, {}};
    uint8_t sum = 0;
    bytes rest(file.begin() + long(half), file.end());
    encode8(e, rest, packed.table.data(), packed.flags, sum);
    packed.data = e.bits.bytes;
    return write_file({stored, packed}).bytes;
}

// Builds a mono PCM file at 22050 Hz with a 44-byte header. 301 frames of 16 bits give a data_size
// of 602.
bytes wave(int bits, size_t frames) {
    const uint32_t data_size = uint32_t(frames * size_t(bits / 8));
    bytes v;
    // Appends the low n bytes of x, lowest first as RIFF wants: 22050 (0x5622) in 4 bytes becomes
    // 22 56 00 00.
    auto put = [&v](uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    v = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes: 36 bytes of header remain, so 602 data bytes
    // give 638.
    put(36 + data_size, 4);
    for (char c : std::string("WAVEfmt ")) v.push_back(uint8_t(c));
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(22050, 4);
    put(22050 * uint32_t(bits / 8), 4);
    put(uint32_t(bits / 8), 2);
    put(uint32_t(bits), 2);
    for (char c : std::string("data")) v.push_back(uint8_t(c));
    // main asks for 300 and 602 data bytes, both even, so no pad byte has to follow the samples.
    put(data_size, 4);
    bytes pcm = ramp_bytes(data_size, 9);
    v.insert(v.end(), pcm.begin(), pcm.end());
    return v;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // save makes only the last folder of its path, so the parent must exist before the first call.
    mkdir(out.c_str(), 0755);
    const bytes mod = small_mod_module();
    // Once a save fails, the && chains skip all later ones and the exit code becomes 1.
    bool ok = true;
    for (const named_module &m : small_format_modules())
        ok = ok && save(out + "/pipeline", std::string("fixture.") + m.name, m.bytes) &&
             save(out + "/agreement", std::string("fixture.") + m.name, m.bytes);
    for (const packed_module &p : packed_small_modules())
        ok = ok &&
             save(out + "/converters", std::string("fixture.") + p.module.name, p.module.bytes);
    // These share folders with the small modules above; the differing prefix keeps equal names
    // from overwriting each other.
    for (const named_module &m : hostile_modules())
        ok = ok && save(out + "/pipeline", std::string("hostile.") + m.name, m.bytes) &&
             save(out + "/agreement", std::string("hostile.") + m.name, m.bytes);
    ok = ok && save(out + "/depack_mmcmp", "fixture.mmcmp", mmcmp_seed(mod)) &&
         save(out + "/depack_powerpacker", "fixture.pp", pp_fixture::compress(mod)) &&
         save(out + "/depack_xpk_sqsh", "fixture.sqsh", sqsh_fixture::compress(mod)) &&
         save(out + "/wave", "mono8.wav", wave(8, 300)) &&
         save(out + "/wave", "mono16.wav", wave(16, 301));
    if (!ok) std::fprintf(stderr, "make_seeds: could not write into %s\n", out.c_str());
    return ok ? 0 : 1;
}
