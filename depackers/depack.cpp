// SPDX-License-Identifier: MIT
// Depacking step of path-based loads: the first bytes of the file pick an
// unpacker from the registry, which writes the whole unpacked file into a
// temporary file that then replaces the handle. MO3 and RAR files are handed
// to the external programs unmo3 and unrar, whose output is captured.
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

// Tried in this order; the first whose test answers wins. Archive formats
// come first because their members may themselves be packed modules, which
// are then left to the loaders. Entries without an unpacker are skipped.
constexpr unpacker_entry registry[] = {
    {"ZIP", test_zip, nullptr},
    {"LHA", test_lha, nullptr},
    {"gzip", test_gzip, nullptr},
    {"bzip2", test_bzip2, nullptr},
    {"xz", test_xz, nullptr},
    {"compress", test_compress, nullptr},
    {"PowerPacker", test_powerpacker, unpack_powerpacker},
    {"XPK SQSH", test_xpk_sqsh, unpack_xpk_sqsh},
    {"ArcFS", test_arcfs, nullptr},
    {"MMCMP", test_mmcmp, unpack_mmcmp},
    {"MUSE", test_muse, nullptr},
    {"LZX", test_lzx, nullptr},
    {"S404", test_s404, nullptr},
    {"ARC", test_arc, nullptr},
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

int unpack_to(const unpacker_entry *chosen, external which, FILE *in, const char *path, FILE *temp,
              const command_limits &limits) {
    if (which != external::none) return run_external(which, path, temp, limits);
    // The writer is large; keep it off small thread stacks.
    auto out = std::make_unique<bounded_output>();
    output_init(*out, temp, limits.max_output);
    int r = chosen->unpack(in, *out);
    if (r >= 0 && output_flush(*out) != 0) r = -1;
    return r;
}

} // namespace

int depack_file_limited(data_handle **slot, const char *path, char **temp_name,
                        const command_limits &limits) {
    *temp_name = nullptr;
    data_handle *h = *slot;
    if (!h || h->kind != HANDLE_FILE || !h->source) return 0;
    FILE *in = static_cast<FILE *>(h->source);
    uint8_t header[1024];
    size_t got = fread(header, 1, sizeof header, in);
    if (got < 100) return 0;

    const unpacker_entry *chosen = nullptr;
    for (const unpacker_entry &e : registry) {
        if (e.unpack && e.test(header, got)) {
            chosen = &e;
            break;
        }
    }
    external which = external::none;
    if (!chosen && starts_with(header, "MO3")) which = external::unmo3;
    if (!chosen && starts_with(header, "Rar")) which = external::unrar;
    // OXM (FastTracker II modules with Ogg Vorbis samples) has no rewriter yet.

    if (fseek(in, 0, SEEK_SET) != 0) return -1;
    if (!chosen && which == external::none) return 0;
    if (which != external::none && (!path || !path[0])) return -1;
    if (which != external::none &&
        (!limits.allow_programs ||
         find_program(which == external::unmo3 ? "unmo3" : "unrar").empty()))
        return DEPACK_NEEDS_PROGRAM;

    FILE *temp = create_temporary_file(temp_name);
    if (!temp) return -1;
    int r = unpack_to(chosen, which, in, path, temp, limits);
    if (r < 0 || fflush(temp) != 0 || fseek(temp, 0, SEEK_SET) != 0) {
        fclose(temp);
        return -1;
    }
    data_handle *unpacked = handle_open_stream(temp);
    if (!unpacked) {
        fclose(temp);
        return -1;
    }
    handle_close(h);
    *slot = unpacked;
    return 0;
}

int depack_file(data_handle **slot, const char *path, char **temp_name, bool allow_programs) {
    command_limits limits = DEFAULT_COMMAND_LIMITS;
    limits.allow_programs = allow_programs;
    return depack_file_limited(slot, path, temp_name, limits);
}
