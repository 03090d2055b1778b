// SPDX-License-Identifier: MIT
// Startrekker and Audio Sculpture modules: the 31-instrument Protracker
// layout with the tag "FLT" or "EXO" and "4", "8" or "M" at 1080. Eight-channel
// modules store each pattern as two 4-channel blocks (channels 0-3 for all
// rows, then 4-7) and count patterns in pairs, so their order bytes are
// halved. The tracker kept its instrument settings in a second file beside
// the module (".NT", or ".AS" for Audio Sculpture): its first 16 bytes name
// the version, and its AM records describe the synthesizer instruments that
// have no sample data in the module. Modules loaded from memory or from a
// stream have no such file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loaders/packed_samples.h"
#include "loaders/protracker_common.h"
#include "loaders/registry.h"
#include "loading/builders.h"
#include "loading/byte_view.h"
#include "loading/cursor.h"
#include "loading/loader_helpers.h"

namespace {

constexpr int INSTRUMENTS = 31;
constexpr int ORDERS = 128;
constexpr int HEADER_SIZE = PT_TAG_OFFSET + 4;
constexpr int BLOCK_CHANNELS = 4;
constexpr int BLOCK_BYTES = PT_ROWS * BLOCK_CHANNELS * PT_CELL_SIZE;
// Startrekker had no panning, tremolo, sample offset or extended commands.
constexpr uint16_t DROPPED = 1 << 7 | 1 << 8 | 1 << 9 | 1 << 0xE;

// The companion file's names, tried in this order.
constexpr const char *companion_suffixes[] = {".NT", ".nt", ".AS", ".as"};

struct version_name {
    char text[17];
    const char *name;
};
constexpr version_name versions[] = {
    {"ST1.2 ModuleINFO", "Startrekker 1.2"},
    {"ST1.3 ModuleINFO", "Startrekker 1.3"},
    {"AudioSculpture10", "AudioSculpture 1.0"},
};

bool validate(byte_view v) {
    if (v.needs(HEADER_SIZE)) return false;
    if (!v.tag(PT_TAG_OFFSET, "FLT") && !v.tag(PT_TAG_OFFSET, "EXO")) return false;
    uint8_t c = v.at(PT_TAG_OFFSET + 3);
    return c == '4' || c == '8' || c == 'M';
}

int stk_test(data_handle *h, char *title, int start) {
    if (!validate(read_view(h, start, HEADER_SIZE).view())) return -1;
    handle_seek(h, start, SEEK_SET);
    read_title(h, title, 20);
    return 0;
}

// The companion file and the version it names; null (and the plain tracker
// name) when there is none or its version text is unknown.
struct companion {
    std::unique_ptr<data_handle, handle_closer> h;
    const char *version = "Startrekker";
};

companion open_companion(const loaded_module &m) {
    companion out;
    if (!m.dir_name || !m.base_name) return out;
    for (const char *suffix : companion_suffixes) {
        std::string name = std::string(m.base_name) + suffix;
        FILE *f = open_companion_file(m.dir_name, name.c_str());
        if (!f) continue;
        data_handle *h = handle_open_stream(f);
        if (!h) {
            fclose(f);
            return out;
        }
        out.h.reset(h);
        char text[16];
        if (handle_read(text, 1, sizeof text, h) == sizeof text) {
            for (const version_name &v : versions) {
                if (std::memcmp(text, v.text, sizeof text) == 0) {
                    out.version = v.name;
                    return out;
                }
            }
        }
        out.h.reset(); // an unrecognised file holds no instruments we know
        return out;
    }
    return out;
}

int load_patterns(module_record &mod, cursor &c) {
    if (alloc_pattern_grid(mod, PT_ROWS) < 0) return -1;
    const int blocks = mod.num_channels / BLOCK_CHANNELS;
    std::vector<uint8_t> raw(BLOCK_BYTES);
    for (int p = 0; p < mod.num_patterns; p++) {
        for (int b = 0; b < blocks; b++) {
            if (c.read(raw.data(), raw.size()) != raw.size()) return -1;
            for (int row = 0; row < PT_ROWS; row++) {
                for (int ch = 0; ch < BLOCK_CHANNELS; ch++) {
                    note_event *e = cell(mod, p, row, b * BLOCK_CHANNELS + ch);
                    const uint8_t *stored = raw.data() + (row * BLOCK_CHANNELS + ch) * PT_CELL_SIZE;
                    if (e) pt_decode_cell(stored, DROPPED, *e);
                }
            }
        }
    }
    return 0;
}

int load_samples(loaded_module &m, data_handle *h, data_handle *am) {
    for (int i = 0; i < INSTRUMENTS; i++) {
        sample &s = m.mod.samples[i];
        if (s.length > 0) {
            if (load_sample(&m, h, LOAD_FULL_REPEAT, s, nullptr) < 0) return -1;
        } else if (am && is_am_instrument(am, i)) {
            if (build_am_instrument(m, am, i) < 0) return -1;
        }
    }
    return 0;
}

int stk_load(loaded_module &m, data_handle *h, int start) {
    view_buffer head = read_view(h, start, HEADER_SIZE);
    byte_view v = head.view();
    if (!validate(v)) return -1;
    companion comp = open_companion(m);

    module_record &mod = m.mod;
    copy_clean_name(mod.name, reinterpret_cast<const char *>(v.data), 20);
    char tag[5] = {};
    v.copy(PT_TAG_OFFSET, tag, 4);
    set_module_type(mod, "%s %4.4s", comp.version, tag);
    mod.num_channels = tag[3] == '4' ? 4 : 8;
    mod.num_instruments = mod.num_samples = INSTRUMENTS;
    mod.length = std::min<int>(v.at(950), ORDERS);
    mod.restart = v.at(951);
    int highest = 0;
    for (int i = 0; i < ORDERS; i++) {
        uint8_t o = v.at(952 + i);
        // Eight-channel patterns are stored as two numbered 4-channel ones.
        if (mod.num_channels == 8) o = (o >> 1) & 0x7F;
        mod.orders[i] = o;
        highest = std::max<int>(highest, o);
    }
    mod.num_patterns = highest + 1;
    if (alloc_instruments_and_samples(mod) < 0) return -1;
    for (int i = 0; i < INSTRUMENTS; i++) {
        pt_instrument ins = pt_decode_instrument(v, 20 + long{i} * PT_INSTRUMENT_SIZE);
        if (pt_setup_instrument(mod, i, ins, PT_SETUP_FADEOUT) < 0) return -1;
    }

    cursor c = cursor::over(h, start + HEADER_SIZE);
    if (load_patterns(mod, c) < 0) return -1;
    data_handle *samples = c.handle_here();
    return samples ? load_samples(m, samples, comp.h.get()) : -1;
}

} // namespace

extern const loader_entry startrekker_loader = {"Startrekker", stk_test, stk_load};
