// Writes the seed inputs of the fuzz targets from the test fixture writers:
// one small module per loader family, the MOD packed by each unpacker, and
// 8- and 16-bit WAVE files. Usage: make_seeds OUTPUT_FOLDER; the files land
// in OUTPUT_FOLDER/<target>/.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/it_writer.h"
#include "fixtures/mmcmp_writer.h"
#include "fixtures/mod_writer.h"
#include "fixtures/powerpacker_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/xm_writer.h"
#include "fixtures/xpk_sqsh_writer.h"

namespace {

using bytes = std::vector<uint8_t>;

bool save(const std::string &folder, const std::string &name, const bytes &data) {
    mkdir(folder.c_str(), 0755);
    FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bytes ramp(size_t n, int step) {
    bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * step);
    return v;
}

bytes mod_seed() {
    mod_writer_spec spec;
    mod_writer_instrument ins;
    ins.length = 64;
    ins.loop_start = 16;
    ins.loop_length = 32;
    spec.instruments = {ins, ins};
    spec.cells = {{0, 0, 0, 428, 1, 0x0C, 40},
                  {0, 1, 1, 214, 2, 0x01, 3},
                  {0, 2, 2, 320, 1, 0x04, 0x44},
                  {0, 3, 3, 160, 2, 0x0E, 0x93}};
    return write_mod(spec);
}

bytes xm_seed() {
    xm_fixture::module m;
    xm_fixture::instrument ins;
    xm_fixture::sample s;
    s.data = ramp(200, 3);
    s.length = 200;
    s.loop_length = 100;
    s.type = 1;
    ins.samples = {s};
    ins.volume_envelope.points = {{0, 64}, {10, 32}, {20, 0}};
    ins.volume_envelope.count = 3;
    ins.volume_envelope.type = 1;
    m.instruments = {ins};
    std::vector<xm_fixture::cell> cells(64 * 4);
    cells[0] = {49, 1, 0x30, 0x04, 0x34};
    cells[5] = {61, 1, 0, 0x0A, 0x0F};
    m.patterns[0].packed = xm_fixture::pack_cells(cells);
    return xm_fixture::write(m);
}

bytes s3m_seed() {
    s3m_fixture::module m;
    s3m_fixture::instrument ins;
    ins.data = ramp(300, 5);
    ins.length = 300;
    ins.loop_end = 300;
    ins.flags = 1;
    m.instruments = {ins};
    m.patterns[0].rows.resize(4);
    m.patterns[0].rows[0] = {{0, 0x40, 1, 50, 'H' - 64, 0x44}};
    m.patterns[0].rows[2] = {{1, 0x52, 1, -1, 'D' - 64, 0x0F}};
    return s3m_fixture::write(m);
}

bytes it_seed() {
    it_module_spec m;
    it_sample_spec s;
    s.data = ramp(256, 7);
    s.length = 256;
    m.samples = {s};
    it_pattern_spec p;
    p.rows = 8;
    p.packed = {0x81, 0x03, 60, 1, 0x00}; // channel 1: note and instrument, then row end
    m.patterns = {p};
    return write_it(m);
}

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

bytes wave(int bits, size_t frames) {
    const uint32_t data_size = uint32_t(frames * size_t(bits / 8));
    bytes v;
    auto put = [&v](uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    v = {'R', 'I', 'F', 'F'};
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
    put(data_size, 4);
    bytes pcm = ramp(data_size, 9);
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
    mkdir(out.c_str(), 0755);
    const bytes mod = mod_seed();
    bool ok = save(out + "/pipeline", "fixture.mod", mod) &&
              save(out + "/pipeline", "fixture.xm", xm_seed()) &&
              save(out + "/pipeline", "fixture.s3m", s3m_seed()) &&
              save(out + "/pipeline", "fixture.it", it_seed()) &&
              save(out + "/depack_mmcmp", "fixture.mmcmp", mmcmp_seed(mod)) &&
              save(out + "/depack_powerpacker", "fixture.pp", pp_fixture::compress(mod)) &&
              save(out + "/depack_xpk_sqsh", "fixture.sqsh", sqsh_fixture::compress(mod)) &&
              save(out + "/wave", "mono8.wav", wave(8, 300)) &&
              save(out + "/wave", "mono16.wav", wave(16, 301));
    if (!ok) std::fprintf(stderr, "make_seeds: could not write into %s\n", out.c_str());
    return ok ? 0 : 1;
}
