// SPDX-License-Identifier: MIT
// The load pipeline: turns a path, an open stream or a memory block into a
// loaded module (or tells whether it is one), through the depacking step, the
// loader registry, structural checks, the MD5 digest, name clean-up,
// normalisation, the order check and the sequence scan; and the release.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifndef S_ISREG
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)
#endif

#include "core/context.h"
#include "depackers/depack.h"
#include "depackers/unpackers.h"
#include "loaders/packed_modules.h"
#include "loaders/registry.h"
#include "loading/md5.h"
#include "loading/tempfile.h"
#include "player/player.h"

namespace {

using handle_ptr = std::unique_ptr<data_handle, handle_closer>;

constexpr int MIN_FILE_SIZE = 256;
constexpr size_t DIGEST_CHUNK = 16384;
// The most a stream that cannot seek (a pipe) is read into memory.
constexpr size_t MAX_STREAM_COPY = size_t(256) << 20;

// What the depacking step made of the data: the unpacked bytes or the
// temporary files behind the handle. Declared before the handle, so the
// handle is closed first; the files are removed when the call returns.
using temporary_file = depacked_file;

// The depacking step on any handle; -ERR_DEPACK when a recognised file
// cannot be unpacked.
int depack(handle_ptr &h, const char *path, depacked_file &temp, bool allow_programs = true) {
    data_handle *slot = h.release();
    int depacked = depack_handle(&slot, path, temp, allow_programs);
    h.reset(slot);
    if (depacked == DEPACK_NEEDS_PROGRAM) return -ERR_EXTERNAL;
    if (depacked < 0 || !h) return -ERR_DEPACK;
    return 0;
}

#ifdef _WIN32
int stream_descriptor(FILE *f) {
    return _fileno(f);
}
int duplicate_descriptor(int fd) {
    return _dup(fd);
}
bool seekable_descriptor(int fd) {
    return _lseek(fd, 0, SEEK_CUR) >= 0;
}
FILE *open_descriptor(int fd) {
    return _fdopen(fd, "rb");
}
void close_descriptor(int fd) {
    _close(fd);
}
#else
int stream_descriptor(FILE *f) {
    return fileno(f);
}
// Not inherited by the external decoders the load may start.
int duplicate_descriptor(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
bool seekable_descriptor(int fd) {
    return lseek(fd, 0, SEEK_CUR) >= 0;
}
FILE *open_descriptor(int fd) {
    return fdopen(fd, "rb");
}
void close_descriptor(int fd) {
    close(fd);
}
#endif

bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// Index of the first entry with routines whose test accepts the data (the
// handle rewound and its error cleared before each test), or -1.
int find_loader(data_handle *h, char *title) {
    for (int i = 0; loader_registry[i]; i++) {
        const loader_entry *e = loader_registry[i];
        if (!e->test || !e->load) continue;
        handle_seek(h, 0, SEEK_SET);
        handle_error(h);
        if (title) memset(title, 0, 64);
        if (e->test(h, title, 0) == 0) return i;
    }
    return -1;
}

void copy_text(char (&dst)[64], const char *src) {
    memset(dst, 0, sizeof dst);
    if (src) memcpy(dst, src, strnlen(src, sizeof dst - 1));
}

// Tests the data of an open handle; fills `info` when given with the title
// the test found and the loader's name; for the packed-module entry, the
// packed module's title and the name of the packer that recognised it.
int test_handle(data_handle *h, test_info *info) {
    if (info) *info = {};
    char title[64];
    int index = find_loader(h, title);
    if (index < 0) return -ERR_FORMAT;
    if (info && loader_registry[index] == &packed_modules_loader) {
        handle_seek(h, 0, SEEK_SET);
        handle_error(h);
        if (packed_modules_test_info(h, info) < 0) *info = {};
    } else if (info) {
        copy_text(info->name, title);
        copy_text(info->type, loader_registry[index]->name);
    }
    return 0;
}

// MD5 of the handle's data from its start to its end; zeros when the size
// is unknown (an unbounded block has no end to hash to).
void digest_handle(data_handle *h, uint8_t md5[16]) {
    memset(md5, 0, 16);
    int size = handle_size(h);
    if (size <= 0 || handle_seek(h, 0, SEEK_SET) < 0) return;
    md5_state s;
    md5_init(s);
    if (h->kind == HANDLE_MEMORY) {
        // A memory block is hashed where it lies, as far as it reaches.
        const memory_block *b = static_cast<const memory_block *>(h->source);
        const long reach = b->size >= 0 && b->size < size ? b->size : size;
        md5_update(s, b->data, static_cast<size_t>(reach));
        handle_seek(h, reach, SEEK_SET);
        md5_final(s, md5);
        handle_error(h);
        return;
    }
    auto chunk = std::make_unique<uint8_t[]>(DIGEST_CHUNK);
    long left = size;
    while (left > 0) {
        size_t want = left < static_cast<long>(DIGEST_CHUNK) ? left : DIGEST_CHUNK;
        size_t got = handle_read(chunk.get(), 1, want, h);
        if (got == 0) break;
        md5_update(s, chunk.get(), got);
        left -= static_cast<long>(got);
    }
    md5_final(s, md5);
    handle_error(h);
}

// What the player and the information calls rely on: counts in range, every
// channel's pan and volume a byte, and every pattern's track indices naming
// existing tracks. A pattern the loader left out stays null here; the order
// check gives it an empty pattern when an order names it.
bool structure_ok(const module_record &mod) {
    if (mod.num_channels < 0 || mod.num_channels > MAX_CHANNELS) return false;
    if (mod.length < 0 || mod.length > MAX_ORDERS) return false;
    if (mod.num_patterns < 0 || mod.num_tracks < 0) return false;
    for (int c = 0; c < mod.num_channels; c++) {
        const channel_setup &ch = mod.channels[c];
        if (ch.volume < 0 || ch.volume > 255 || ch.pan < 0 || ch.pan > 255) return false;
    }
    if (!mod.patterns) return true;
    for (int p = 0; p < mod.num_patterns; p++) {
        const pattern *pat = mod.patterns[p];
        if (!pat) continue;
        for (int c = 0; c < mod.num_channels; c++) {
            int t = pat->track_index[c];
            if (t < 0 || t >= mod.num_tracks || !mod.tracks || !mod.tracks[t]) return false;
        }
    }
    return true;
}

void clean_module_name(module_record &mod) {
    mod.name[sizeof mod.name - 1] = 0;
    int n = static_cast<int>(strlen(mod.name));
    for (int i = 0; i < n; i++)
        if (!printable(static_cast<unsigned char>(mod.name[i]))) mod.name[i] = ' ';
    while (n > 0 && mod.name[n - 1] == ' ') mod.name[--n] = 0;
}

int fail_load(engine_context &ctx, int result) {
    qel_release_module(&ctx);
    return result;
}

// Splits a path at its last separator: the folder keeps the separator.
bool set_path_names(loaded_module &m, const char *path) {
    const char *cut = strrchr(path, '/');
#ifdef _WIN32
    const char *back = strrchr(path, '\\');
    if (back && (!cut || back > cut)) cut = back;
#endif
    size_t dir_length = cut ? static_cast<size_t>(cut - path + 1) : 0;
    m.dir_name = static_cast<char *>(malloc(dir_length + 1));
    m.base_name = strdup(path + dir_length);
    if (!m.dir_name || !m.base_name) return false;
    memcpy(m.dir_name, path, dir_length);
    m.dir_name[dir_length] = 0;
    m.file_name = path;
    return true;
}

// Every load ends here: the module starts from the defaults and the caller's
// settings, then gets the names of `path` (null for a block or a stream) and
// the size of the data.
int common_load(engine_context &ctx, data_handle *h, const char *path) {
    loaded_module &m = ctx.module;
    module_init(m, ctx.settings);
    if (path && !set_path_names(m, path)) return fail_load(ctx, -ERR_SYSTEM);
    m.file_size = handle_size(h);
    int index = find_loader(h, nullptr);
    if (index < 0) return fail_load(ctx, -ERR_FORMAT);
    handle_seek(h, 0, SEEK_SET);
    handle_error(h);
    memset(m.md5, 0, sizeof m.md5);
    int result = loader_registry[index]->load(m, h, 0);
    if (result < 0) return fail_load(ctx, -ERR_LOAD);
    if (result == 0) digest_handle(h, m.md5);
    if (!structure_ok(m.mod)) return fail_load(ctx, -ERR_LOAD);
    clean_module_name(m.mod);
    ctx.player.active_flags = module_normalise(m, ctx.player.initial_flags);
    result = module_check_orders(m);
    if (result < 0) return fail_load(ctx, result);
    m.file_name = nullptr; // the caller's string need not outlive the call
    scan_sequences(ctx);
    ctx.state = STATE_LOADED;
    return 0;
}

// A handle on the file behind the caller's stream, read from the start
// through a descriptor of its own, so the caller's stream stays open; the
// caller's position is put back afterwards. A stream without a descriptor
// (a memory stream) or one that cannot seek (a pipe) is copied into memory
// instead, up to MAX_STREAM_COPY bytes, and loads as a memory block does.
struct borrowed_stream {
    FILE *caller;
    long position = -1;
    std::vector<uint8_t> copy;

    data_handle *open() {
        position = ftell(caller);
        int fd = stream_descriptor(caller);
        if (fd >= 0) fd = duplicate_descriptor(fd);
        if (fd >= 0 && !seekable_descriptor(fd)) {
            close_descriptor(fd);
            fd = -1;
        }
        if (fd < 0) return open_copy();
        FILE *own = open_descriptor(fd);
        if (!own) {
            close_descriptor(fd);
            return nullptr;
        }
        data_handle *h = handle_open_stream(own);
        if (!h) {
            fclose(own);
            return nullptr;
        }
        fseek(own, 0, SEEK_SET);
        return h;
    }
    data_handle *open_copy() {
        if (position >= 0 && fseek(caller, 0, SEEK_SET) != 0) return nullptr;
        uint8_t chunk[16384];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, caller)) > 0) {
            if (copy.size() + got > MAX_STREAM_COPY) return nullptr;
            copy.insert(copy.end(), chunk, chunk + got);
        }
        static const uint8_t empty = 0;
        return handle_open_memory(copy.empty() ? &empty : copy.data(),
                                  static_cast<int>(copy.size()));
    }
    void restore() {
        if (position >= 0) fseek(caller, position, SEEK_SET);
    }
};

// Opens a path for a test or a load: status, handle, depacking, size check.
// Only regular files: a folder has no data, and opening a named pipe would
// wait for a writer.
int open_path(const char *path, handle_ptr &h, temporary_file &temp, bool allow_programs = true) {
    if (!path) return -ERR_INVALID;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -ERR_SYSTEM;
    h.reset(handle_open_path(path));
    if (!h) return -ERR_SYSTEM;
    if (int r = depack(h, path, temp, allow_programs); r < 0) return r;
    if (handle_size(h.get()) < MIN_FILE_SIZE) return -ERR_FORMAT;
    return 0;
}

bool block_size_ok(const void *data, long size) {
    return data && size >= 0 && size <= MAX_HANDLE_SIZE;
}

// The handle size of a caller's block, for tests and loads alike: size 0
// means "unknown", read without an upper bound.
int memory_block_size(long size) {
    return size == 0 ? -1 : static_cast<int>(size);
}

} // namespace

int qel_test_module(const char *path, test_info *info) {
    temporary_file temp;
    handle_ptr h;
    int result = open_path(path, h, temp);
    if (result < 0) return result;
    return test_handle(h.get(), info);
}

int qel_test_module_from_memory(const void *data, long size, test_info *info) {
    if (!block_size_ok(data, size)) return -ERR_INVALID;
    temporary_file temp;
    handle_ptr h(handle_open_memory(data, memory_block_size(size)));
    if (!h) return -ERR_SYSTEM;
    if (int r = depack(h, nullptr, temp); r < 0) return r;
    return test_handle(h.get(), info);
}

int qel_load_module(qel_context ctx, const char *path) {
    if (!ctx) return -ERR_INVALID;
    temporary_file temp;
    handle_ptr h;
    int result = open_path(path, h, temp, !ctx->settings.no_programs);
    if (result < 0) return result;
    qel_release_module(ctx);
    return common_load(*ctx, h.get(), path);
}

int qel_load_module_from_memory(qel_context ctx, const void *data, long size) {
    if (!ctx) return -ERR_INVALID;
    if (!block_size_ok(data, size)) return -ERR_INVALID;
    temporary_file temp;
    handle_ptr h(handle_open_memory(data, memory_block_size(size)));
    if (!h) return -ERR_SYSTEM;
    if (int r = depack(h, nullptr, temp, !ctx->settings.no_programs); r < 0) return r;
    qel_release_module(ctx);
    return common_load(*ctx, h.get(), nullptr);
}

int qel_load_module_from_file(qel_context ctx, FILE *stream) {
    if (!ctx || !stream) return -ERR_INVALID;
    borrowed_stream borrowed{stream, -1, {}};
    temporary_file temp;
    handle_ptr h(borrowed.open());
    if (!h) {
        borrowed.restore();
        return -ERR_SYSTEM;
    }
    if (int r = depack(h, nullptr, temp, !ctx->settings.no_programs); r < 0) {
        h.reset();
        borrowed.restore();
        return r;
    }
    qel_release_module(ctx);
    int result = common_load(*ctx, h.get(), nullptr);
    h.reset();
    borrowed.restore();
    return result;
}

// Harmless on a context without a module: module_free leaves every pointer
// null and every count 0.
void qel_release_module(qel_context ctx) {
    if (!ctx) return;
    if (ctx->state == STATE_PLAYING) qel_end_player(ctx);
    ctx->state = STATE_UNLOADED;
    module_free(ctx->module);
}

void qel_scan_module(qel_context ctx) {
    if (ctx && ctx->state > STATE_UNLOADED) scan_sequences(*ctx);
}
