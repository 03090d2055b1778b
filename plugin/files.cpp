// SPDX-License-Identifier: MIT
// File checks and file information: tests and loads of host files, which run
// on temporary contexts and never touch the playing one, and the tag text.
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "plugin/platform.h"
#include "plugin/plugin_state.h"

namespace {

// Answers the host's questions about a file: whether it can be played, how long its subsongs are
// and what tags it has. A file held in host memory is passed on as bytes, while any other goes by
// path under the load lock. Checking needs no context of its own here, but file information loads
// the module into a temporary context that is released on every return. Arrays and tag text given
// back to the host come from the host's own allocator.
constexpr size_t MAX_EXTENSION = 256;
// A name with no zero byte within this many characters is treated as having no title.
constexpr size_t TITLE_LIMIT = 64;

// A null file counts as not in memory, so the callers fall back to the name.
bool in_memory(const plugin_state &p, xmp_host_file *file) {
    return file && p.file->kind(file) == 0;
}

// The host's bytes and size of a memory file; false when unusable.
bool memory_view(const plugin_state &p, xmp_host_file *file, const void *&data, long &size) {
    const uint64_t bytes = p.file->size(file);
    data = p.file->memory(file);
    // The library takes the size as a long, which has 32 bits on Windows, so sizes above LONG_MAX
    // are refused rather than cut short.
    if (!data || bytes > static_cast<uint64_t>(LONG_MAX)) return false;
    size = static_cast<long>(bytes);
    return true;
}

// The host's path wins over the name. The result is null when neither exists, and the callers turn
// that into an error.
const char *file_path(const plugin_state &p, const char *name, xmp_host_file *file) {
    const char *path = file ? p.file->path(file) : nullptr;
    return path ? path : name;
}

// Owns a context for one query. The destructor releases a loaded module before freeing the
// context, which covers the early returns of get_file_info.
struct temporary_context {
    qel_context ctx = qel_create_context();
    ~temporary_context() {
        if (!ctx) return;
        if (qel_get_player(ctx, QEL_PARAM_STATE) > QEL_STATE_UNLOADED) qel_release_module(ctx);
        qel_free_context(ctx);
    }
};

} // namespace

// size counts the terminator: with size 4, "abcdef" becomes "abc". A null src gives an empty
// string.
void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

std::string extension_tag(const char *name) {
    if (!name) return {};
    const std::string path(name);
    const size_t base = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a directory, so "music.d/tune" has no extension,
    // while "music.d/tune.xm" gives "XM".
    if (dot == std::string::npos || (base != std::string::npos && dot < base)) return {};
    std::string ext = path.substr(dot + 1);
    if (ext.size() + 1 >= MAX_EXTENSION) return {};
    // toupper is undefined for negative values, which a plain char above 127 can be.
    for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

int test_host_file(const char *name, xmp_host_file *file, qel_test_info &info) {
    const plugin_state &p = plugin();
    if (in_memory(p, file)) {
        const void *data;
        long size;
        if (!memory_view(p, file, data, size)) return -QEL_ERR_SYSTEM;
        return qel_test_module_from_memory(data, size, &info);
    }
    const char *path = file_path(p, name, file);
    if (!path) return -QEL_ERR_SYSTEM;
    // A test from a path may depack through temporary files and commands.
    load_lock_guard lock;
    return qel_test_module(path, &info);
}

int load_host_file(qel_context ctx, const char *name, xmp_host_file *file) {
    const plugin_state &p = plugin();
    if (in_memory(p, file)) {
        const void *data;
        long size;
        if (!memory_view(p, file, data, size)) return -QEL_ERR_SYSTEM;
        return qel_load_module_from_memory(ctx, data, size);
    }
    const char *path = file_path(p, name, file);
    if (!path) return -QEL_ERR_SYSTEM;
    load_lock_guard lock;
    return qel_load_module(ctx, path);
}

int XMP_CALL check_file(const char *name, xmp_host_file *file) {
    const plugin_state &p = plugin();
    qel_test_info info{};
    if (!p.file || test_host_file(name, file, info) < 0) return 0;
    // format_number compares with strcmp, so the type needs a terminator within its array.
    info.type[sizeof info.type - 1] = '\0';
    const int n = format_number(p, info.type);
    // A format missing from the catalogue is accepted; only one marked as ignored is turned down.
    return n >= 0 && p.format_ignored[static_cast<size_t>(n)] ? 0 : 1;
}

uint32_t XMP_CALL get_file_info(const char *name, xmp_host_file *file, float **lengths,
                                char **tags) {
    const plugin_state &p = plugin();
    if (!p.file) return 0;
    temporary_context tmp;
    if (!tmp.ctx) return 0;
    qel_set_player(tmp.ctx, QEL_PARAM_SAMPLE_CONTROL, 1);
    if (load_host_file(tmp.ctx, name, file) < 0) return 0;
    qel_module_info_record info{};
    qel_get_module_info(tmp.ctx, &info);
    const int n = info.num_sequences > 0 ? info.num_sequences : 0;
    if (lengths) {
        // At least one float is requested even without subsongs. If the allocation fails, *lengths
        // becomes null and the count is still returned.
        float *array = static_cast<float *>(
            p.general->alloc(static_cast<uint32_t>(sizeof(float) * (n > 0 ? n : 1))));
        for (int i = 0; array && i < n; i++)
            array[i] = static_cast<float>(static_cast<float>(info.sequences[i].duration) / 1000.0);
        *lengths = array;
    }
    if (tags) *tags = build_tags(-1, extension_tag(name), info);
    return static_cast<uint32_t>(n);
}

// Builds, for each subsong, key and value strings that each end in a zero byte, plus one more zero
// to close the group. Type "XM" and title "Song" take 9 + 3 + 6 + 5 + 1 = 24 bytes.
char *build_tags(int subsong, const std::string &file_type, const qel_module_info_record &info) {
    const plugin_state &p = plugin();
    const char *name = info.mod ? info.mod->name : "";
    const size_t title_len = strnlen(name, TITLE_LIMIT);
    const bool title_ok = title_len > 0 && title_len < TITLE_LIMIT;
    if (file_type.empty() && !title_ok) return nullptr;
    // A negative subsong asks for one group per sequence, and at least one; otherwise a single
    // group is written.
    const int repeats = subsong < 0 ? (info.num_sequences > 1 ? info.num_sequences : 1) : 1;
    std::string text;
    for (int i = 0; i < repeats; i++) {
        if (!file_type.empty()) {
            // sizeof counts the literal's terminator, so the zero byte is appended too.
            text.append("filetype", sizeof "filetype");
            text.append(file_type.c_str(), file_type.size() + 1);
        }
        if (title_ok) {
            text.append("title", sizeof "title");
            text.append(name, title_len);
            text.push_back('\0');
        }
        text.push_back('\0');
    }
    char *out = static_cast<char *>(p.general->alloc(static_cast<uint32_t>(text.size())));
    if (out) std::memcpy(out, text.data(), text.size());
    return out;
}
