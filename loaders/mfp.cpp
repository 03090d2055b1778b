// SPDX-License-Identifier: MIT
// Magnetic Fields Packer (Amiga): a short instrument table, the song, and
// patterns whose channels are 1024-byte blocks with a three-level index of
// cells, so repeated rows are stored once. The samples live in a companion
// file: "mfp.song" has "smp.song" beside it (or "smp.song.set" for a
// numbered "mfp.song-2").
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/cells.h"
#include "loaders/chunked_common.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"

namespace {

constexpr int MFP_HEADER = 382;
constexpr int MFP_INSTRUMENTS = 31;
constexpr int MFP_RECORD = 8;
constexpr int MFP_ROWS = 64;
constexpr int MFP_CHANNELS = 4;
constexpr int MFP_BLOCK = 1024;

bool validate(byte_view v) {
    if (v.needs(384) || v.at(249) != 0x7F) return false;
    for (int i = 0; i < MFP_INSTRUMENTS; i++) {
        const long r = i * MFP_RECORD;
        const uint32_t length = v.be16(r), loop_start = v.be16(r + 4), loop = v.be16(r + 6);
        if (length >= 0x8000 || v.at(r + 2) > 15 || v.at(r + 3) > 64) return false;
        if (loop_start > length || int64_t(length) < int64_t(loop_start) + loop - 1) return false;
        if (length > 0 && loop == 0) return false;
    }
    return v.at(248) == v.be16(378) && v.at(248) == v.be16(380);
}

// Only files: the samples are a file beside the module.
int mfp_test(data_handle *h, char *title, int start) {
    if (h->kind != HANDLE_FILE) return -1;
    view_buffer b = read_view(h, start, 384);
    if (!validate(b.view())) return -1;
    if (title) title[0] = 0;
    return 0;
}

void read_instrument(module_record &mod, byte_view v, int i) {
    const long r = i * MFP_RECORD;
    sample &s = mod.samples[i];
    s.length = static_cast<int>(v.be16(r)) * 2;
    s.loop_start = static_cast<int>(v.be16(r + 4)) * 2;
    const int loop_words = static_cast<int>(v.be16(r + 6));
    s.loop_end = s.loop_start + loop_words * 2;
    if (loop_words >= 2) s.flags |= SAMPLE_LOOP;
    mod.instruments[i].fadeout = 4095;
}

// Row 16i + 4j + k of a channel is the cell at 2 * B[k + B[j + B[i]]].
void expand_block(module_record &mod, const uint8_t *b, int p, int ch) {
    for (int r = 0; r < MFP_ROWS; r++) {
        const int i = r >> 4, j = (r >> 2) & 3, k = r & 3;
        const uint8_t *c = b + 2 * b[k + b[j + b[i]]];
        pt_decode_cell(c, PT_DROP_DEFAULT, *cell(mod, p, r, ch));
    }
}

// The companion names in the module's folder: "smp" in place of "mfp"
// (any three letters and a dot), and the ".set" name for numbered parts.
bool companion_names(const char *base, std::string &name, std::string &fallback) {
    const std::string b(base);
    if (b.size() <= 4 || b[3] != '.') return false;
    name = "smp" + b.substr(3);
    const size_t dash = name.rfind('-');
    fallback = dash == std::string::npos ? "" : name.substr(0, dash) + ".set";
    return true;
}

FILE *open_samples(const loaded_module &m) {
    std::string name, fallback;
    if (!companion_names(m.base_name, name, fallback)) {
        std::fprintf(stderr, "libqel: invalid filename %s%s\n", m.dir_name, m.base_name);
        return nullptr;
    }
    errno = 0;
    FILE *f = open_companion_file(m.dir_name, name.c_str());
    if (!f && errno == ENOENT && !fallback.empty()) {
        name = fallback;
        errno = 0;
        f = open_companion_file(m.dir_name, name.c_str());
    }
    if (!f) {
        const char *text = errno == ENOENT ? "libqel: missing file %s%s\n"
                                           : "libqel: can't open sample file %s%s\n";
        std::fprintf(stderr, text, m.dir_name, name.c_str());
    }
    return f;
}

// Without its sample file the module loads silent.
void clear_samples(module_record &mod) {
    for (int i = 0; i < mod.num_samples; i++) {
        mod.instruments[i].num_subs = 0;
        mod.samples[i].length = mod.samples[i].loop_start = mod.samples[i].loop_end = 0;
        mod.samples[i].flags = 0;
    }
}

int load_samples(loaded_module &m) {
    module_record &mod = m.mod;
    FILE *f = m.dir_name && m.base_name ? open_samples(m) : nullptr;
    data_handle *h = f ? handle_open_stream(f) : nullptr;
    if (!h) {
        if (f) std::fclose(f);
        clear_samples(mod);
        return 0;
    }
    cursor c = cursor::over(h, 0);
    int result = 0;
    for (int i = 0; i < mod.num_samples && result == 0; i++) {
        if (mod.samples[i].length == 0) continue;
        if (!add_sample_instrument(mod, i, i)) result = -1;
        sample &s = mod.samples[i];
        if (result == 0) result = load_sample_in(m, c, LOAD_FULL_REPEAT, s);
    }
    handle_close(h);
    return result;
}

int mfp_load(loaded_module &m, data_handle *h, int start) {
    module_record &mod = m.mod;
    cursor c = chunked_source(h, start);
    uint8_t raw[MFP_HEADER + 2];
    c.read(raw, sizeof raw);
    const byte_view head{raw, MFP_HEADER + 2};
    if (!c.ok() || !validate(head)) return -1;
    c.seek(c.pos - 2); // the table starts at 382
    set_module_type(mod, "Magnetic Fields Packer");
    m.quirks |= QF_AMIGA_PERIOD_LIMITS;
    m.c4_rate = 8287;
    mod.num_channels = MFP_CHANNELS;
    mod.num_patterns = raw[248];
    mod.num_instruments = mod.num_samples = MFP_INSTRUMENTS;
    set_orders(mod, raw + 250, raw[248] < 128 ? raw[248] : 128, NO_MARKER, NO_MARKER);
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < MFP_INSTRUMENTS; i++) read_instrument(mod, head, i);
    if (alloc_pattern_grid(mod, MFP_ROWS) < 0) return -1;
    const int64_t base = c.pos + 8 * mod.num_patterns;
    for (int p = 0; p < mod.num_patterns; p++)
        for (int ch = 0; ch < MFP_CHANNELS; ch++) {
            const uint32_t offset = c.be16();
            cursor block = c;
            uint8_t b[MFP_BLOCK];
            if (!c.ok() || !block.seek(base + offset)) return -1;
            block.read(b, sizeof b); // a block cut short reads as zeros
            expand_block(mod, b, p, ch);
        }
    return load_samples(m);
}

} // namespace

extern const loader_entry mfp_loader = {"Magnetic Fields Packer", mfp_test, mfp_load};
