// SPDX-License-Identifier: MIT
// Recognition of the packers whose conversion is not built yet. Each test is
// a structural check of the packer's layout; the table keeps them in place
// so that the order of recognition stays fixed as conversions arrive.
#include <algorithm>

#include "converters/converters.h"

namespace {

// Both versions start with these sixteen bytes. promizer_test compares them first, then tells the
// versions apart by bytes 21, 36 and 37.
constexpr uint8_t promizer_start[16] = {0x60, 0x38, 0x60, 0x00, 0x00, 0xA0, 0x60, 0x00,
                                        0x01, 0x3E, 0x60, 0x00, 0x01, 0x0C, 0x48, 0xE7};

// Writes exactly `length` bytes and adds no terminator; a null `title` means the caller does not
// want one. The tests call it after their last check, so a rejected file leaves the caller's title
// untouched.
void copy_title(const byte_view &b, char *title, long at, int length) {
    if (title)
        for (int i = 0; i < length; i++) title[i] = static_cast<char>(b.at(at + i));
}

// Instruments of 8 bytes (length, finetune, volume, loop start, loop length
// in words) from `at`; false on an implausible one. `total` gets the sizes.
bool instruments_ok(const byte_view &b, long at, int count, long &total) {
    // Lengths count words, so the sum is doubled into bytes. On a false return `total` holds just
    // the entries before the bad one and must not be used.
    total = 0;
    for (int i = 0; i < count; i++) {
        long e = at + 8 * i, length = b.be16(e);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return false;
        if (!loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return false;
        total += 2 * length;
    }
    return true;
}

// Song length 1..127 at `at`, orders after it (below 0x80 and, when `zero_from`
// is not negative, zero from that many entries past the song length).
bool song_ok(const byte_view &b, long length_at, long orders_at, int zero_from, int &highest) {
    // With length 5 and `zero_from` 3, entries 5 to 7 may hold leftovers but entries 8 to 127 must
    // be zero. A negative `zero_from` drops that rule.
    int length = b.at(length_at);
    if (length == 0 || length > 127) return false;
    highest = 0;
    for (int k = 0; k < 128; k++) {
        int order = b.at(orders_at + k);
        if (order >= 0x80) return false;
        if (zero_from >= 0 && k >= length + zero_from && order != 0) return false;
        // Taken over all 128 entries, not just those within the song length, because callers size
        // the pattern data from it. On a false return the value is partial.
        highest = std::max(highest, order);
    }
    return true;
}

// Like the other tests here, this returns 0 to accept, -1 to reject, or passes on a nonzero result
// of needs_answer unchanged. The 896 bytes end with the 128 orders from 768.
int ac1d_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 896)) return more;
    if (b.at(2) != 0xAC || b.at(3) != 0x1D || b.at(0) >= 0x80) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(10 + 8 * i) > 15) return -1;
    for (int k = 0; k < 128; k++)
        if (b.at(768 + k) >= 0x80) return -1;
    return 0;
}

int fuchs_test(const byte_view &b, char *) {
    if (!b.tag(192, "SONG")) return -1;
    // The stated total must cover the sum of the sixteen sizes, which the loop below adds up while
    // checking volumes (at most 64) and that no word at 78 exceeds its size.
    long total = b.be32(10);
    if (total < 3 || total > 0xFFFEF) return -1;
    long sizes = 0;
    for (int i = 0; i < 16; i++) {
        long size = b.be16(14 + 2 * i);
        if (b.be16(46 + 2 * i) >= 65 || static_cast<long>(b.be16(78 + 2 * i)) > size) return -1;
        sizes += size;
    }
    if (sizes <= 2 || sizes > total) return -1;
    // Reads the low bytes of 40 big-endian words at 112 to 191, which end right before the tag at
    // 192.
    for (int k = 0; k < 40; k++)
        if (b.at(113 + 2 * k) > 40) return -1;
    return 0;
}

// The tag must be followed by bytes 1 and 0. The volumes are the fourth byte of 8-byte entries
// starting at 34, and the title is the 20 bytes from 10.
int fcm_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 285)) return more;
    if (!b.tag(0, "FC-M") || b.at(4) != 1 || b.at(5) != 0) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(37 + 8 * i) > 64) return -1;
    copy_title(b, title, 10, 20);
    return 0;
}

int fuzzac_test(const byte_view &b, char *) {
    if (!b.tag(0, "M1.0")) return -1;
    for (int i = 0; i < 31; i++) {
        // Entries are 68 bytes apart, so entry 1 has its finetune at 140 and its volume at 141.
        // The byte at 2114, tested last, just has to be nonzero.
        long e = 68 * i;
        if (b.at(72 + e) > 15 || b.at(73 + e) > 64 || b.be16(66 + e) > 0x8000) return -1;
    }
    return b.at(2114) ? 0 : -1;
}

int kefrens_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1536)) return more;
    if (b.at(0) != 'M' || b.at(1) != '.' || b.at(15) != 'a') return -1;
    for (int i = 0; i < 15; i++)
        if (b.at(54 + 32 * i) > 64) return -1;
    // Orders run from 512 to a 0xFF byte. A list with no 0xFF within 1024 bytes is refused, and so
    // is one that names no pattern above 0.
    int highest = 0, k = 0;
    while (k < 1024 && b.at(512 + k) != 0xFF) highest = std::max<int>(highest, b.at(512 + k++));
    if (k == 1024 || highest == 0) return -1;
    if (int more = needs_answer(b, 1725 + 192L * highest)) return more;
    // A pattern is 64 cells of three bytes, 192 in all, from 1536, where the order area ends. With
    // `highest` 2, three patterns are checked, and each cell's first byte must be at most 36.
    for (long j = 0; j <= highest; j++)
        for (int c = 0; c < 64; c++)
            if (b.at(1536 + 192 * j + 3 * c) > 36) return -1;
    copy_title(b, title, 2, 13);
    return 0;
}

int module_protector_test(const byte_view &b, char *) {
    if (!b.tag(0, "TRK1")) return -1;
    for (int i = 0; i < 31; i++)
        if (b.at(6 + 8 * i) > 15) return -1;
    int highest = 0;
    if (!song_ok(b, 252, 254, -1, highest)) return -1;
    // A pattern is 256 cells of four bytes. Cells start at 382, right after the 128 orders from
    // 254; with `highest` 0 the test needs 382 + 1024 = 1406 bytes.
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, 382 + 4 * cells)) return more;
    for (long j = 0; j < cells; j++)
        if (b.at(382 + 4 * j) > 19) return -1;
    return 0;
}

int novotrade_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 64)) return more;
    if (!b.tag(0, "MODU")) return -1;
    // Both tags are found from two 16-bit sizes. With a = 100 and c = 200, BODY is at 104 and SAMP
    // at 308, so 312 bytes are needed to see the end of the second tag.
    long a = b.be16(20), c = b.be16(28);
    if (int more = needs_answer(b, a + c + 12)) return more;
    if (!b.tag(4 + a, "BODY") || !b.tag(a + c + 8, "SAMP")) return -1;
    copy_title(b, title, 4, 16);
    return 0;
}

int promizer_test(const byte_view &b, int id, int at36, int at37) {
    // The comparison below reads b.data directly, so this request has to come first. The second
    // request is made once the start has matched, so other files are turned away on 22 bytes.
    if (int more = needs_answer(b, 22)) return more;
    if (!std::equal(promizer_start, promizer_start + 16, b.data) || b.at(21) != id) return -1;
    if (int more = needs_answer(b, 4714)) return more;
    if (b.at(4713) % 4 || b.at(36) != at36 || b.at(37) != at37) return -1;
    return 0;
}

int promizer18a_test(const byte_view &b, char *) {
    return promizer_test(b, 0xD2, 0x11, 0x00);
}

int promizer10c_test(const byte_view &b, char *) {
    return promizer_test(b, 0xCE, 0x10, 0xFC);
}

int pha_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 963)) return more;
    // These two bytes are the low half of the first entry's address at 8, and 0x03C0 is 960. That
    // is where the header ends: 128 addresses of four bytes from 448.
    if (b.at(10) != 0x03 || b.at(11) != 0xC0) return -1;
    long total = 0;
    for (int i = 0; i < 31; i++) {
        long e = 14 * i, length = b.be16(e);
        if (b.at(e + 3) > 64 || !loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return -1;
        // No sample address may point into the 960-byte header.
        if (b.be32(e + 8) < 960) return -1;
        total += 2 * length;
    }
    if (total < 3 || total > 2031585) return -1;
    // Every pattern address must be at least the summed sample size in bytes, including the
    // entries the song may not use.
    for (int k = 0; k < 128; k++)
        if (b.be32(448 + 4 * k) < static_cast<uint32_t>(total)) return -1;
    return 0;
}

int wanton_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1082)) return more;
    // The tag stands where a ProTracker module has its own, and bytes 950 and 951 are that
    // layout's song length and the byte after it.
    if (!b.tag(1080, "WN") || b.at(951) != 0x7F || b.at(950) >= 0x80) return -1;
    copy_title(b, title, 0, 20);
    return 0;
}

int tracker_packer1_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    if (!b.tag(0, "MEXX")) return -1;
    // `samples` is an offset that must be nonzero and lie within the stated size. The 31 entries
    // from 32 end at 280, and byte 281 must be 1 to 128.
    uint32_t size = b.be32(4), samples = b.be32(28);
    if (size < 794 || size > 2129178) return -1;
    long total = 0;
    if (!instruments_ok(b, 32, 31, total)) return -1;
    if (samples == 0 || samples > size) return -1;
    return b.at(281) >= 1 && b.at(281) <= 128 ? 0 : -1;
}

int skyt_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 260)) return more;
    for (int i = 0; i < 31; i++)
        if (b.at(4 + 8 * i) > 64) return -1;
    // The tag follows the 256 bytes before it that hold the volumes, one every eight bytes from 4.
    return b.tag(256, "SKYT") ? 0 : -1;
}

int xann_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 2048)) return more;
    // The character '<' is 0x3C. An address of the form 1084 + 1024p ends in that byte: 1084 is
    // 0x43C and adding 0x400 leaves the low byte alone. The first address must end so; the other
    // 63 of the first half may also end in 0.
    if (b.at(3) != '<') return -1;
    for (int k = 0; k < 128; k++) {
        uint32_t address = b.be32(4 * k);
        if (address % 4 || address > 132156) return -1;
        if (k < 64 && b.at(4 * k + 3) != '<' && b.at(4 * k + 3) != 0) return -1;
    }
    for (int i = 0; i < 31; i++)
        if (b.at(519 + 16 * i) > 64) return -1;
    for (int i = 0; i < 30; i++) {
        uint32_t start = b.be32(520 + 16 * i), loop = b.be32(526 + 16 * i);
        // The loop address is absolute, like the start, so it can be compared with it directly and
        // must not lie before it.
        if (start <= 2107 || loop <= 2107 || loop < start) return -1;
    }
    return 0;
}

int module_protector_noid_test(const byte_view &b, char *) {
    long total = 0;
    if (!instruments_ok(b, 0, 31, total) || total <= 2) return -1;
    int highest = 0;
    if (!song_ok(b, 248, 250, 3, highest)) return -1;
    if (int more = needs_answer(b, 1402 + 1024L * highest)) return more;
    // Cells start at 378, right after the orders. There is no tag to go by, so every cell of every
    // pattern up to `highest` is checked.
    for (long j = 0; j < 256L * (highest + 1); j++) {
        long c = 378 + 4 * j;
        // The low four bits of the first byte and the whole second byte form the period. Zero
        // means no note and passes; 1 to 112 is refused, as ProTracker's shortest period is 113.
        int first = b.at(c), period = (first & 0x0F) << 8 | b.at(c + 1);
        if (first >= 20 && first != 0x4A) return -1;
        if (period != 0 && period <= 112) return -1;
    }
    return 0;
}

int digital_illusions_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 21)) return more;
    int count = static_cast<int>(b.be16(0));
    if (count < 1 || count > 31) return -1;
    long total = 0;
    if (!instruments_ok(b, 14, count, total)) return -1;
    // The three offsets must be in rising order, start past the entries (with 15 entries, at 134
    // or later) and stay within 0xFFFF. Checking this before the next request keeps a wild offset
    // from asking for a huge amount of data.
    long orders = b.be32(2), orders_end = b.be32(6), patterns = b.be32(10);
    if (orders > orders_end || orders_end > patterns || orders_end - orders > 128) return -1;
    if (orders < 14 + 8L * count || patterns > 0xFFFF) return -1;
    if (int more = needs_answer(b, orders_end)) return more;
    // The emptiness check comes first, since with no orders the byte before `orders_end` would
    // belong to whatever precedes the list. The closing 0xFF counts among the 128 bytes allowed.
    if (orders_end == orders || b.at(orders_end - 1) != 0xFF) return -1;
    for (long k = orders; k < orders_end - 1; k++)
        if (b.at(k) > 128) return -1;
    return 0;
}

int eureka_test(const byte_view &b, char *title) {
    if (int more = needs_answer(b, 1084)) return more;
    for (int i = 0; i < 31; i++) {
        long e = 42 + 30 * i, length = b.be16(e);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return -1;
        if (!loop_fits(length, b.be16(e + 4), b.be16(e + 6))) return -1;
    }
    int highest = 0;
    // Song length and orders sit where ProTracker has them. The 0 asks for zeros in every entry
    // past the song length.
    if (!song_ok(b, 950, 952, 0, highest)) return -1;
    uint32_t samples = b.be32(1080);
    if (samples <= 1083) return -1;
    if (int more = needs_answer(b, 1084 + 8L * (highest + 1))) return more;
    // Four 16-bit track offsets per pattern follow the header. With `highest` 1 that is eight
    // offsets, or 1100 bytes in all. Each must lie between 1084 and the sample data.
    for (int t = 0; t < 4 * (highest + 1); t++) {
        uint32_t track = b.be16(1084 + 2 * t);
        if (track < 1084 || track > samples) return -1;
    }
    copy_title(b, title, 0, 20);
    return 0;
}

int player4_test(const byte_view &b, char *) {
    // The tag alone decides here.
    return b.tag(0, "P40A") || b.tag(0, "P40B") || b.tag(0, "P41A") ? 0 : -1;
}

int propacker10_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    if (b.at(249) >= 0x80) return -1;
    long total = 0;
    if (!instruments_ok(b, 0, 31, total)) return -1;
    int length = b.at(248), highest = 0;
    if (length == 0 || length > 127) return -1;
    // The orders are read without song_ok, so entries up to 255 are accepted and raise `highest`,
    // which sets how much data is requested and scanned from 762.
    for (int k = 0; k < 128; k++) highest = std::max<int>(highest, b.at(250 + k));
    if (int more = needs_answer(b, 762 + 64L * highest)) return more;
    for (long c = 762; c < 762 + 64L * highest; c += 4)
        if (b.at(c) > 19) return -1;
    return 0;
}

// The header the Player 5.0a and 6.0a share with 6.1a.
int player5_test(const byte_view &b, bool even_orders) {
    // Bit 0x20 of the flags byte is refused below, so `n` ends up between 1 and 31 although the
    // mask would allow 63.
    int a = b.at(2), n = b.at(3) & 0x3F;
    if (a == 0 || a > 127 || b.at(3) & 0x20 || n == 0) return -1;
    for (int i = 0; i < n; i++) {
        long e = 4 + 6 * i, size = b.be16(e);
        if (b.at(e + 2) > 15 || b.at(e + 3) > 64) return -1;
        // Sizes from 0xFFDF up pass: in this family they are not lengths but references to another
        // entry, as the 6.1a reader shows. Anything between 0x8001 and 0xFFDE is neither.
        if (size == 0 || (size >= 0x8001 && size <= 0xFFDE)) return -1;
    }
    // `o` is where the orders start, after the entries and four 16-bit track offsets per pattern;
    // with n = 2 and a = 3 it is 4 + 12 + 24 = 40. `d` is the sample data offset, and track
    // offsets counted from `o` may not pass it.
    long o = 4 + 6L * n + 8L * a, d = b.be16(0);
    if (d < o) return -1;
    for (int k = 0; k < 4 * a; k++)
        if (o + static_cast<long>(b.be16(4 + 6 * n + 2 * k)) > d) return -1;
    if (int more = needs_answer(b, o + 128)) return more;
    int j = 0;
    while (j < 128 && b.at(o + j) != 0xFF) {
        int order = b.at(o + j++);
        // This is what separates the two versions. With a = 3, the even form takes 0, 2, 4 and 6,
        // the plain form 0, 1 and 2.
        if (even_orders ? (order % 2 || order > 2 * a) : order > a - 1) return -1;
    }
    // The list needs at least one order and a 0xFF within 128 bytes.
    return j > 0 && j < 128 ? 0 : -1;
}

int player50a_test(const byte_view &b, char *) {
    return player5_test(b, true);
}

int player60a_test(const byte_view &b, char *) {
    return player5_test(b, false);
}

int noiserunner_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1500)) return more;
    // An ordinary ProTracker module carries this same tag, so it is the checks after it, above all
    // the one on every cell, that tell the two apart.
    if (!b.tag(1080, "M.K.")) return -1;
    long sizes = 0;
    for (int i = 0; i < 31; i++) {
        sizes += b.be16(42 + 30 * i);
        if (b.at(1 + 16 * i) >= 65) return -1;
    }
    int highest = 0;
    if (sizes == 0 || !song_ok(b, 950, 952, 0, highest)) return -1;
    long cells = 256L * (highest + 1);
    if (int more = needs_answer(b, 1084 + 4 * cells)) return more;
    for (long j = 0; j < cells; j++) {
        long c = 1084 + 4 * j;
        // Cell bytes are restricted to steps: the first to multiples of 4, the fourth to multiples
        // of 8, with the third at most 0x48.
        if (b.at(c + 2) > 0x48 || b.at(c + 3) % 8 || b.at(c) % 4) return -1;
    }
    return 0;
}

int zen_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 505)) return more;
    uint32_t list = b.be32(0);
    // The upper limit also bounds the request made further down, which is computed from `list`.
    if (list < 502 || list > 2163190) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 16 * i;
        if (b.at(9 + e) > 64 || b.be16(6 + e) % 72 || b.be32(14 + e) < list) return -1;
    }
    int patterns = b.at(5);
    if (patterns == 0 || patterns > 127) return -1;
    // The list holds one four-byte address per position and must close with 0xFFFFFFFF. With
    // `list` 502 and 10 positions, the closing value is at 542 and 546 bytes are needed.
    long end = list + 4L * patterns;
    if (int more = needs_answer(b, end + 4)) return more;
    return b.be32(end) == 0xFFFFFFFF ? 0 : -1;
}

int unic2_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1084)) return more;
    // Pattern data starts at 1060, so these four bytes lie inside it, at the place where a
    // ProTracker module has its tag.
    if (b.be32(1080) == 0) return -1;
    for (int i = 0; i < 31; i++) {
        long e = 30 * i;
        if (b.at(e + 25) >= 65 || !loop_fits(b.be16(e + 22), b.be16(e + 26), b.be16(e + 28)))
            return -1;
    }
    int highest = 0;
    // Offsets are ProTracker's less 20, as the entries start at 0: the song length moves from 950
    // to 930. Cells are three bytes, so a pattern takes 768.
    if (!song_ok(b, 930, 932, -1, highest)) return -1;
    if (int more = needs_answer(b, 1830 + 768L * highest)) return more;
    for (long c = 1060; c < 1060 + 768L * (highest + 1); c += 3)
        if (b.at(c) > 0x74) return -1;
    return 0;
}

int heatseeker_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 378)) return more;
    long total = 0;
    int highest = 0;
    // The header is all that is examined: the request for 378 bytes ends with the orders, and no
    // cell is looked at.
    if (b.at(249) != 0x7F || !instruments_ok(b, 0, 31, total)) return -1;
    return song_ok(b, 248, 250, -1, highest) ? 0 : -1;
}

// The packer's own files are recognised by the structure, but none is
// taken: the layout is too loose to tell them from other data.
int dark_demon_test(const byte_view &, char *) {
    return -1;
}

int startrekker_packer_test(const byte_view &b, char *title) {
    long value = b.be16(268);
    // Byte 784 is the top byte of `end`, read below. Requiring zero keeps `end` under 16 MB, and
    // so the later request too. `value` is four times the pattern count: 40 means 10 patterns, and
    // 508 gives the most, 127.
    if (value == 0 || value % 4 || value >= 512 || b.at(784) != 0) return -1;
    long total = 0;
    if (!instruments_ok(b, 20, 31, total)) return -1;
    uint32_t end = b.be32(784);
    if (end <= 787) return -1;
    long patterns = value / 4;
    for (int i = 0; i < 128; i++) {
        uint32_t address = b.be32(272 + 4 * i);
        // Addresses of patterns in use may not exceed the data size; the unused rest of the 128
        // must be zero.
        if (i < patterns ? address > end : address != 0) return -1;
    }
    if (int more = needs_answer(b, 788 + static_cast<long>(end))) return more;
    // Cells vary in length, so the data can only be checked by walking it from its start: bytes 80
    // 80 10 advance by 1, 1 and then 4. A first byte above 0x80 fits neither form and ends the
    // walk.
    for (long pos = 788; pos < 788 + static_cast<long>(end);) {
        int first = b.at(pos);
        if (first == 0x80)
            pos += 1;
        else if (first < 0x80)
            pos += 4;
        else
            return -1;
    }
    copy_title(b, title, 0, 20);
    return 0;
}

int gmc_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 1024)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = 16 * i, length = b.be16(e + 4);
        if (b.at(e + 7) > 64 || static_cast<long>(b.be16(e + 12)) > length) return -1;
        sizes += 2 * length;
    }
    int length = b.at(243);
    if (sizes <= 4 || length == 0 || length > 100) return -1;
    long highest = 0;
    // Orders are byte offsets into the pattern data, so they must be multiples of 1024: 2048 names
    // pattern 2. All 100 are checked, whatever the song length.
    for (int k = 0; k < 100; k++) {
        long order = b.be16(244 + 2 * k);
        if (order % 1024) return -1;
        highest = std::max(highest, order / 1024);
    }
    if (highest == 0 || highest >= 100) return -1;
    if (int more = needs_answer(b, 444 + 1024 * (highest + 1))) return more;
    for (long c = 444; c < 444 + 1024 * (highest + 1); c += 4) {
        // The effect is the low half of the third byte, and its parameter is limited by effect
        // number. For effect 5 the limit follows the song: length 20 allows up to 21. Effects not
        // listed pass with any parameter.
        int fx = b.at(c + 2) & 0x0F, param = b.at(c + 3);
        if ((fx == 3 && param > 64) || (fx == 4 && param >= 100) ||
            (fx == 5 && param > length + 1) || ((fx == 6 || fx == 7) && param >= 2))
            return -1;
    }
    return 0;
}

int titanics_test(const byte_view &b, char *) {
    if (int more = needs_answer(b, 182)) return more;
    long sizes = 0;
    for (int i = 0; i < 15; i++) {
        long e = 12 * i, size = b.be16(e + 4), loop_length = b.be16(e + 10);
        uint32_t address = b.be32(e);
        // The fifteen 12-byte entries fill the first 180 bytes, so a sample address must be 0 or
        // lie past them.
        if (b.at(e + 7) > 64 || b.at(e + 6) != 0 || (address != 0 && address < 180)) return -1;
        if (size > 0x8000 || loop_length == 0 || !loop_fits(size, b.be16(e + 8), loop_length))
            return -1;
        sizes += size;
    }
    if (sizes <= 1) return -1;
    // Scans up to 128 words for the closing 0xFFFF. Finding it accepts the file, even as the first
    // word; an address inside the entries, or no closing word, rejects it.
    for (long at = 180; at < 180 + 256; at += 2) {
        long address = b.be16(at);
        if (address == 0xFFFF) return 0;
        if (address < 180) return -1;
    }
    return -1;
}

} // namespace

// Recognised, not yet converted.
extern const module_converter ac1d_converter = {"AC1D Packer", ac1d_test, nullptr};
// In these records `extern` gives the const object external linkage, which const at namespace
// scope would otherwise lack; table.cpp needs it to take the address. The order here has no effect
// on which test runs first.
extern const module_converter fuchs_converter = {"Fuchs Tracker", fuchs_test, nullptr};
extern const module_converter fcm_converter = {"FC-M Packer", fcm_test, nullptr};
extern const module_converter fuzzac_converter = {"Fuzzac Packer", fuzzac_test, nullptr};
extern const module_converter kefrens_converter = {"Kefrens Sound Machine", kefrens_test, nullptr};
extern const module_converter module_protector_converter = {"Module Protector",
                                                            module_protector_test, nullptr};
extern const module_converter novotrade_converter = {"Novotrade Packer", novotrade_test, nullptr};
extern const module_converter promizer18a_converter = {"Promizer 1.8a", promizer18a_test, nullptr};
extern const module_converter promizer10c_converter = {"Promizer 1.0c", promizer10c_test, nullptr};
extern const module_converter pha_converter = {"Pha Packer", pha_test, nullptr};
extern const module_converter wanton_converter = {"Wanton Packer", wanton_test, nullptr};
extern const module_converter tracker_packer1_converter = {"Tracker Packer v1",
                                                           tracker_packer1_test, nullptr};
extern const module_converter skyt_converter = {"SKYT Packer", skyt_test, nullptr};
extern const module_converter xann_converter = {"XANN Packer", xann_test, nullptr};
extern const module_converter module_protector_noid_converter = {
    "Module Protector noID", module_protector_noid_test, nullptr};
extern const module_converter digital_illusions_converter = {"Digital Illusions",
                                                             digital_illusions_test, nullptr};
extern const module_converter eureka_converter = {"Eureka Packer", eureka_test, nullptr};
extern const module_converter player4_converter = {"The Player 4.x", player4_test, nullptr};
extern const module_converter propacker10_converter = {"ProPacker 1.0", propacker10_test, nullptr};
extern const module_converter player50a_converter = {"The Player 5.0a", player50a_test, nullptr};
extern const module_converter player60a_converter = {"The Player 6.0a", player60a_test, nullptr};
extern const module_converter noiserunner_converter = {"NoiseRunner", noiserunner_test, nullptr};
extern const module_converter zen_converter = {"Zen Packer", zen_test, nullptr};
extern const module_converter unic2_converter = {"Unic Tracker 2", unic2_test, nullptr};
extern const module_converter heatseeker_converter = {"Heatseeker 1.0", heatseeker_test, nullptr};
extern const module_converter dark_demon_converter = {"The Dark Demon", dark_demon_test, nullptr};
extern const module_converter startrekker_packer_converter = {"Startrekker Packer",
                                                              startrekker_packer_test, nullptr};
extern const module_converter gmc_converter = {"Game Music Creator", gmc_test, nullptr};
extern const module_converter titanics_converter = {"Titanics Player", titanics_test, nullptr};
