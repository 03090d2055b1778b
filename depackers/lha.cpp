// SPDX-License-Identifier: MIT
// LHA archives (header levels 0 to 3), read by liblhasa: read-me and text
// members are skipped, and the first other member is decoded when it uses
// one of the -lh1-, -lh4- .. -lh7- methods, in pieces through the capped
// writer until its unpacked size is out. Any other method writes nothing
// (the empty result is then no module). liblhasa has no -lh8- decoder.
#include "depackers/unpackers.h"

#ifndef QEL_WITHOUT_LHASA
#include <lhasa.h>

#include <cstring>
#include <memory>

namespace {

struct view_reader {
    byte_view in;
    long at;
};

// The end of the data is an error, not an empty read: liblhasa would wait
// for more bytes forever when skipping a member cut short.
int read_view_bytes(void *handle, void *buf, size_t length) {
    view_reader &r = *static_cast<view_reader *>(handle);
    long left = r.in.size - r.at;
    if (left <= 0 && length > 0) return -1;
    size_t n = length < size_t(left) ? length : size_t(left);
    memcpy(buf, r.in.data + r.at, n);
    r.at += long(n);
    return int(n);
}

int skip_view_bytes(void *handle, size_t length) {
    view_reader &r = *static_cast<view_reader *>(handle);
    if (length > size_t(r.in.size - r.at)) return 0;
    r.at += long(length);
    return 1;
}

const LHAInputStreamType view_stream = {read_view_bytes, skip_view_bytes, nullptr};

bool decoded_method(const char *method) {
    static const char *const methods[] = {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-"};
    for (const char *m : methods)
        if (strcmp(method, m) == 0) return true;
    return false;
}

struct reader_closer {
    void operator()(LHAReader *r) const { lha_reader_free(r); }
};
struct stream_closer {
    void operator()(LHAInputStream *s) const { lha_input_stream_free(s); }
};

} // namespace

int unpack_lha(byte_view in, bounded_output &out) {
    view_reader source{in, 0};
    std::unique_ptr<LHAInputStream, stream_closer> stream(
        lha_input_stream_new(&view_stream, &source));
    if (!stream) return -1;
    std::unique_ptr<LHAReader, reader_closer> reader(lha_reader_new(stream.get()));
    if (!reader) return -1;
    lha_reader_set_dir_policy(reader.get(), LHA_READER_DIR_PLAIN);
    // Each header moves the reader past its member, so the walk ends with
    // the input.
    LHAFileHeader *h;
    while ((h = lha_reader_next_file(reader.get())) != nullptr) {
        if (h->filename && member_excluded(h->filename)) continue;
        if (!decoded_method(h->compress_method)) return 0;
        uint8_t piece[16384];
        size_t left = h->length;
        while (left > 0) {
            size_t n =
                lha_reader_read(reader.get(), piece, left < sizeof piece ? left : sizeof piece);
            if (n == 0) return -1; // cut short or corrupt
            if (output_write(out, piece, n) != 0) return -1;
            left -= n;
        }
        return 0;
    }
    return -1;
}
#endif
