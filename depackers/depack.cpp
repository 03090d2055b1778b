// SPDX-License-Identifier: MIT
// Depacking step of every load: the first bytes of the data pick an unpacker
// from the registry, which reads the whole packed file from memory and
// writes the unpacked file into memory, where a memory handle replaces the
// original one. MO3 and RAR files are handed to the external programs unmo3
// and unrar, whose output is captured in a temporary file; for memory and
// stream loads the packed bytes go to a private temporary file first.
#include "depackers/depack.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "depackers/unpackers.h"
#include "loading/bytes.h"
#include "loading/tempfile.h"

namespace {

bool starts_with(const uint8_t *h, const char *magic) {
    return memcmp(h, magic, strlen(magic)) == 0;
}

// Every test sees at least 100 bytes, more than any of them looks at.
int test_zip(const uint8_t *h, size_t) {
    return starts_with(h, "PK\x03\x04") || starts_with(h, "PK00PK\x03\x04");
}
int test_lha(const uint8_t *h, size_t) {
    return h[2] == '-' && h[3] == 'l' && h[4] == 'h' && h[6] == '-' && h[20] <= 3;
}
int test_gzip(const uint8_t *h, size_t) {
    return h[0] == 0x1F && h[1] == 0x8B;
}
int test_bzip2(const uint8_t *h, size_t) {
    return starts_with(h, "BZh");
}
int test_xz(const uint8_t *h, size_t) {
    return h[0] == 0xFD && h[3] == 'X' && h[4] == 'Z' && h[5] == 0;
}
int test_compress(const uint8_t *h, size_t) {
    return h[0] == 0x1F && h[1] == 0x9D;
}
int test_powerpacker(const uint8_t *h, size_t) {
    return starts_with(h, "PP20");
}
int test_xpk_sqsh(const uint8_t *h, size_t) {
    return starts_with(h, "XPKF") && memcmp(h + 8, "SQSH", 4) == 0;
}
int test_arcfs(const uint8_t *h, size_t) {
    return memcmp(h, "Archive\0", 8) == 0;
}
int test_mmcmp(const uint8_t *h, size_t) {
    return starts_with(h, "ziRCONia");
}
int test_muse(const uint8_t *h, size_t) {
    return starts_with(h, "MUSE") && (be32(h + 4) == 0xDEADBEAF || be32(h + 4) == 0xDEADBABE);
}
int test_lzx(const uint8_t *h, size_t) {
    return starts_with(h, "LZX");
}
int test_s404(const uint8_t *h, size_t) {
    return starts_with(h, "S404");
}
int test_arc(const uint8_t *h, size_t) {
    int method = h[1] & 0x7F;
    if (h[0] != 0x1A || !((method >= 1 && method <= 9 && method != 7) || method == 0x7F)) return 0;
    if (h[2] == 0) return 0;
    for (int i = 2; i < 15 && h[i] != 0; i++)
        if (!isprint(h[i])) return 0;
    return le32(h + 15) <= 0x80000 && h[18] < 0x80;
}

// The Windows plug-in is built without liblzma and liblhasa: there those
// entries stay without an unpacker (bzip2 has a decoder of its own there).
#define BZIP2_UNPACKER unpack_bzip2
#ifdef QEL_WITHOUT_LHASA
#define LHA_UNPACKER nullptr
#else
#define LHA_UNPACKER unpack_lha
#endif
#ifdef QEL_WITHOUT_LZMA
#define XZ_UNPACKER nullptr
#else
#define XZ_UNPACKER unpack_xz
#endif

// Tried in this order; the first whose test answers wins. Archive formats
// come first because their members may themselves be packed modules, which
// are then left to the loaders. Entries without an unpacker are skipped.
constexpr unpacker_entry registry[] = {
    {"ZIP", test_zip, unpack_zip},
    {"LHA", test_lha, LHA_UNPACKER},
    {"gzip", test_gzip, unpack_gzip},
    {"bzip2", test_bzip2, BZIP2_UNPACKER},
    {"xz", test_xz, XZ_UNPACKER},
    {"compress", test_compress, unpack_compress},
    {"PowerPacker", test_powerpacker, unpack_powerpacker},
    {"XPK SQSH", test_xpk_sqsh, unpack_xpk_sqsh},
    {"ArcFS", test_arcfs, unpack_arcfs},
    {"MMCMP", test_mmcmp, unpack_mmcmp},
    {"MUSE", test_muse, unpack_muse},
    {"LZX", test_lzx, unpack_lzx},
    {"S404", test_s404, unpack_s404},
    {"ARC", test_arc, unpack_arc},
};

enum class external { none, unmo3, unrar };

// A relative path that begins with '-' would be read as an option.
std::string safe_path_argument(const char *path) {
    if (path[0] != '-') return path;
#ifdef _WIN32
    return std::string(".\\") + path;
#else
    return std::string("./") + path;
#endif
}

int run_external(external which, const char *path, FILE *output, const command_limits &limits) {
    std::string file = safe_path_argument(path);
    if (which == external::unmo3) {
        const char *argv[] = {"unmo3", "-s", file.c_str(), "STDOUT", nullptr};
        return run_command_to_file(argv, output, limits);
    }
    // "--" ends unrar's switches; the -x patterns are matched by unrar itself.
    const char *argv[] = {"unrar",   "p",       "-inul",   "-xreadme", "-x*.diz",    "-x*.nfo",
                          "-x*.txt", "-x*.exe", "-x*.com", "--",       file.c_str(), nullptr};
    return run_command_to_file(argv, output, limits);
}

// The whole packed data: a memory block where it lies, anything else read
// into `copy`. False when it cannot be had (an unbounded block has no end).
bool whole_input(data_handle *h, std::vector<uint8_t> &copy, byte_view &view) {
    if (h->kind == HANDLE_MEMORY) {
        const memory_block *b = static_cast<const memory_block *>(h->source);
        if (b->size < 0) return false;
        view = {b->data, b->size};
        return true;
    }
    int size = handle_size(h);
    if (size < 0 || uint64_t(size) > DEPACK_OUTPUT_LIMIT) return false;
    copy.resize(size_t(size));
    if (handle_seek(h, 0, SEEK_SET) != 0) return false;
    copy.resize(handle_read(copy.data(), 1, copy.size(), h));
    view = {copy.data(), long(copy.size())};
    return true;
}

// Gives an external program a file to read: the caller's path, or the
// packed bytes written to a private temporary file.
bool command_input(const char *path, byte_view in, depacked_file &result, std::string &file) {
    if (path && path[0]) {
        file = path;
        return true;
    }
    FILE *f = create_temporary_file(&result.input_name);
    if (!f) return false;
    bool ok = fwrite(in.data, 1, size_t(in.size), f) == size_t(in.size);
    if (fclose(f) != 0) ok = false;
    file = result.input_name;
    return ok;
}

int depack_external(external which, data_handle **slot, const char *path, byte_view in,
                    depacked_file &result, const command_limits &limits) {
    if (!limits.allow_programs ||
        find_program(which == external::unmo3 ? "unmo3" : "unrar").empty())
        return DEPACK_NEEDS_PROGRAM;
    std::string file;
    if (!command_input(path, in, result, file)) return -1;
    FILE *temp = create_temporary_file(&result.output_name);
    if (!temp) return -1;
    if (run_external(which, file.c_str(), temp, limits) < 0 || fflush(temp) != 0 ||
        fseek(temp, 0, SEEK_SET) != 0) {
        fclose(temp);
        return -1;
    }
    data_handle *unpacked = handle_open_stream(temp);
    if (!unpacked) {
        fclose(temp);
        return -1;
    }
    handle_close(*slot);
    *slot = unpacked;
    return 0;
}

int depack_memory(int (*unpack)(byte_view, bounded_output &), data_handle **slot, byte_view in,
                  depacked_file &result, const command_limits &limits) {
    // The writer carries a large buffer; keep it off small thread stacks.
    auto out = std::make_unique<bounded_output>();
    output_init_memory(*out, limits.max_output);
    if (unpack(in, *out) < 0) return -1;
    result.bytes = std::move(out->memory);
    static const uint8_t empty = 0;
    const uint8_t *data = result.bytes.empty() ? &empty : result.bytes.data();
    data_handle *unpacked = handle_open_memory(data, int(result.bytes.size()));
    if (!unpacked) return -1;
    handle_close(*slot);
    *slot = unpacked;
    return 0;
}

} // namespace

depacked_file::~depacked_file() {
    remove_temporary_file(output_name);
    remove_temporary_file(input_name);
}

int depack_limited(data_handle **slot, const char *path, depacked_file &result,
                   const command_limits &limits) {
    data_handle *h = *slot;
    if (!h || !h->source) return 0;
    view_buffer first = read_view(h, 0, 1024);
    byte_view header = first.view();
    if (header.size < 100) return 0;

    const unpacker_entry *chosen = nullptr;
    for (const unpacker_entry &e : registry) {
        if (e.unpack && e.test(header.data, size_t(header.size))) {
            chosen = &e;
            break;
        }
    }
    external which = external::none;
    if (!chosen && starts_with(header.data, "MO3")) which = external::unmo3;
    if (!chosen && starts_with(header.data, "Rar")) which = external::unrar;
    int (*unpack)(byte_view, bounded_output &) = chosen ? chosen->unpack : nullptr;
    // A module with Ogg Vorbis samples is told by walking its structure, so
    // only an XM header makes the whole file worth reading.
    bool maybe_oxm =
        !unpack && which == external::none && starts_with(header.data, "Extended Module:");

    std::vector<uint8_t> copy;
    byte_view in{};
    // A block of unknown size has no end to read to: it is left as it is.
    if ((unpack || which != external::none || maybe_oxm) && !whole_input(h, copy, in)) {
        unpack = nullptr;
        which = external::none;
        maybe_oxm = false;
    }
    if (maybe_oxm && oxm_test(in) == 0) unpack = unpack_oxm;
    if (handle_seek(h, 0, SEEK_SET) != 0) return -1;
    handle_error(h);
    if (which != external::none) return depack_external(which, slot, path, in, result, limits);
    if (!unpack) return 0;
    return depack_memory(unpack, slot, in, result, limits);
}

int depack_handle(data_handle **slot, const char *path, depacked_file &result,
                  bool allow_programs) {
    command_limits limits = DEFAULT_COMMAND_LIMITS;
    limits.allow_programs = allow_programs;
    return depack_limited(slot, path, result, limits);
}
