// SPDX-License-Identifier: MIT
// The stand-in host. Appended entries are written "label\ttext" with a
// terminating zero; the returned position is that zero, so entries chain.
#include "fake_host.h"

#include <cstdlib>
#include <cstring>

namespace {

// Settings are looked up by one joined string, so section "A" and key "b" give "A/b". Tests that
// fill or read host().ints and host().texts directly must use the same form. The two maps are
// separate: a number stored under a key is not visible to get_text.
std::string key_of(const char *section, const char *key) {
    return std::string(section) + "/" + key;
}

void XMP_CALL set_length(float seconds, int flag) {
    host().lengths.emplace_back(seconds, flag);
}

// Blocks come zeroed, and a request for 0 bytes becomes 1 so that it still yields a real block.
// The pointer is recorded because fake_host_reset frees whatever is in the list.
void *XMP_CALL host_alloc(uint32_t size) {
    void *p = std::calloc(1, size ? size : 1);
    host().blocks.push_back(p);
    return p;
}

// A moved block has its recorded pointer replaced in place; otherwise fake_host_reset would free
// the old address. Bytes gained by growing are not zeroed, unlike those from host_alloc.
void *XMP_CALL host_realloc(void *block, uint32_t size) {
    void *p = std::realloc(block, size ? size : 1);
    for (void *&b : host().blocks) {
        if (b == block) b = p;
    }
    return p;
}

// Label "Title" and text "Song" write "Title\tSong" and return pos + 10, where the next entry
// overwrites the zero. With a null label the tab is left out too. The caller must provide room for
// the text and its zero, since no size is passed in.
char *XMP_CALL append_entry(char *pos, const char *label, const char *text) {
    host().entries.push_back({label ? label : "", text ? text : ""});
    std::string s = label ? std::string(label) + "\t" : std::string();
    s += text ? text : "";
    std::memcpy(pos, s.c_str(), s.size() + 1);
    return pos + s.size();
}

uint32_t XMP_CALL file_kind(xmp_host_file *f) {
    return f->kind;
}

uint64_t XMP_CALL file_size(xmp_host_file *f) {
    return f->bytes.size();
}

const char *XMP_CALL file_path(xmp_host_file *f) {
    return f->path.c_str();
}

const void *XMP_CALL file_memory(xmp_host_file *f) {
    return f->kind == 0 ? f->bytes.data() : nullptr;
}

// Returns the full stored length even when the copy is cut: "abcdef" with size 4 stores "abc" and
// a zero but returns 6. A null buffer just asks for the length. An unknown key returns 0 and
// leaves the buffer untouched.
uint32_t XMP_CALL get_text(const char *section, const char *key, char *buf, uint32_t size) {
    auto it = host().texts.find(key_of(section, key));
    if (it == host().texts.end()) return 0;
    const std::string &t = it->second;
    if (buf && size > 0) {
        // One byte is kept for the zero; the size > 0 test above stops the unsigned size - 1 from
        // wrapping.
        const size_t n = t.size() < size - 1 ? t.size() : size - 1;
        std::memcpy(buf, t.data(), n);
        buf[n] = '\0';
    }
    return static_cast<uint32_t>(t.size());
}

// An unknown key leaves *value alone, so a default the caller put there survives.
int XMP_CALL get_int(const char *section, const char *key, int *value) {
    auto it = host().ints.find(key_of(section, key));
    if (it == host().ints.end()) return 0;
    *value = it->second;
    return 1;
}

void XMP_CALL set_text(const char *section, const char *key, const char *text) {
    host().texts[key_of(section, key)] = text;
    // Only the bare key is logged, without its section, and it is logged even when the value did
    // not change.
    host().writes.push_back(key);
}

void XMP_CALL set_int(const char *section, const char *key, const int *value) {
    host().ints[key_of(section, key)] = *value;
    host().writes.push_back(key);
}

const host_input_table input_table = {set_length};
// Filled by position, so the order here must match the struct in xmp_host.h.
const host_general_table general_table = {nullptr,      nullptr, host_alloc,
                                          host_realloc, {},      append_entry};
const host_file_table file_table = {{}, file_kind, file_size, file_path, file_memory};
const host_config_table config_table = {nullptr, get_text, get_int, nullptr, set_text, set_int};

void *XMP_CALL procedure(uint32_t code) {
    fake_host &h = host();
    // The first four codes are logged, known or not. Later requests are still answered, but the
    // count stays at 4.
    if (h.table_request_count < 4)
        h.table_requests[h.table_request_count++] = static_cast<int>(code);
    switch (code) {
    case HOST_TABLE_INPUT: return const_cast<host_input_table *>(&input_table);
    case HOST_TABLE_GENERAL: return const_cast<host_general_table *>(&general_table);
    case HOST_TABLE_FILE: return const_cast<host_file_table *>(&file_table);
    case HOST_TABLE_CONFIG: return const_cast<host_config_table *>(&config_table);
    default: return nullptr;
    }
}

} // namespace

fake_host &host() {
    static fake_host h;
    return h;
}

void fake_host_reset() {
    // The blocks must be freed before the assignment, which drops the list of them. Pointers
    // handed out earlier are dangling afterwards.
    for (void *b : host().blocks) std::free(b);
    host() = fake_host{};
}

host_procedure fake_host_procedure() {
    return procedure;
}

xmp_host_file memory_file(std::vector<uint8_t> bytes) {
    xmp_host_file f;
    f.kind = 0;
    f.bytes = std::move(bytes);
    return f;
}

// The bytes stay empty, so file_size reports 0 and file_memory returns null; the path is the one
// way to the data.
xmp_host_file path_file(const std::string &path) {
    xmp_host_file f;
    f.kind = 1;
    f.path = path;
    return f;
}
