// SPDX-License-Identifier: MIT
// ZIP archives: walks the local file headers, skips read-me and text
// members, and unpacks the first other member (stored or deflated), whose
// CRC-32 must match its header.
#include <cstring>

#include "depackers/inflate.h"
#include "depackers/unpackers.h"
#include "loading/bytes.h"

namespace {

constexpr long LOCAL_HEADER = 30;
constexpr size_t MAX_NAME = 1023;

struct local_header {
    uint16_t method;
    uint32_t crc, packed, unpacked;
    int64_t data; // offset of the member's data (64-bit: sizes add up past 2 GiB)
    char name[MAX_NAME + 1];
};

// The local header at `at`; false at another signature or a cut header.
bool read_local_header(byte_view in, int64_t at, local_header &h) {
    if (at < 0 || in.size - at < LOCAL_HEADER || !in.tag(long(at), "PK\x03\x04")) return false;
    const uint8_t *p = in.data + at;
    h.method = uint16_t(le16(p + 8));
    h.crc = le32(p + 14);
    h.packed = le32(p + 18);
    h.unpacked = le32(p + 22);
    uint32_t name_length = le16(p + 26), extra_length = le16(p + 28);
    // The data lies after the whole name and extra field, however much of a
    // long name is kept.
    size_t kept = name_length < MAX_NAME ? name_length : MAX_NAME;
    if (in.size - at - LOCAL_HEADER < long(kept)) return false;
    memcpy(h.name, p + LOCAL_HEADER, kept);
    h.name[kept] = 0;
    h.data = at + LOCAL_HEADER + name_length + extra_length;
    return true;
}

int unpack_member(byte_view in, const local_header &h, bounded_output &out) {
    if (h.unpacked == 0) return 0;
    if (h.data > in.size) return -1;
    byte_view data = in.from(long(h.data));
    uint32_t crc;
    if (h.method == 0) {
        if (data.size < long(h.packed)) return -1;
        if (output_write(out, data.data, h.packed) != 0) return -1;
        crc = crc32_of(data.data, h.packed);
    } else {
        inflate_result r;
        if (inflate_raw(data, out, r) != 0) return -1;
        crc = r.crc;
    }
    return crc == h.crc ? 0 : -1;
}

} // namespace

int unpack_zip(byte_view in, bounded_output &out) {
    int64_t at = in.tag(0, "PK00PK\x03\x04") ? 4 : 0;
    local_header h;
    // Every step moves forward by at least a header, so the walk ends.
    while (read_local_header(in, at, h)) {
        if (!member_excluded(h.name)) return unpack_member(in, h, out);
        at = h.data + h.packed;
    }
    return -1;
}
