#include "emu/png.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// PNG = signature, IHDR, IDAT chunks holding one zlib stream, IEND. The zlib stream is a single
// deflate block with the fixed Huffman codes; its LZ77 matcher finds the long runs a flat screen
// turns into once each row is filtered (Sub or Up), so a 1920x1080 screen is tens of kilobytes.

namespace {

// --- checksums ---

struct CrcTable {
    uint32_t t[256] = {};
    constexpr CrcTable() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
    }
};
constexpr CrcTable CRC_TABLE{};

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = CRC_TABLE.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

struct Adler32 {
    uint32_t a = 1;
    uint32_t b = 0;
    void update(const uint8_t* p, size_t n) {
        // 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
        while (n > 0) {
            size_t run = n < 5552 ? n : 5552;
            for (size_t i = 0; i < run; ++i) {
                a += p[i];
                b += a;
            }
            a %= 65521;
            b %= 65521;
            p += run;
            n -= run;
        }
    }
    uint32_t value() const { return (b << 16) | a; }
};

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// --- file output: chunks, and the bit writer that fills IDAT ---

constexpr size_t IDAT_MAX = 65536;

struct PngOut {
    int fd = -1;
    bool ok = true;
    uint8_t idat[IDAT_MAX] = {};
    size_t used = 0;
    uint64_t bits = 0;
    int nbits = 0;
};

PngOut out;

void write_all(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (out.ok && len > 0) {
        ssize_t n = ::write(out.fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.ok = false;
            return;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

void write_chunk(const char type[4], const uint8_t* data, size_t len) {
    uint8_t head[8];
    put_be32(head, static_cast<uint32_t>(len));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    crc = crc32_update(crc, data, len) ^ 0xFFFFFFFFu;
    uint8_t tail[4];
    put_be32(tail, crc);
    write_all(head, sizeof head);
    write_all(data, len);
    write_all(tail, sizeof tail);
}

void flush_idat() {
    if (out.used > 0) write_chunk("IDAT", out.idat, out.used);
    out.used = 0;
}

void put_byte(uint8_t b) {
    out.idat[out.used++] = b;
    if (out.used == IDAT_MAX) flush_idat();
}

// Deflate packs bits from the least significant end of each byte.
void put_bits(uint32_t value, int n) {
    out.bits |= static_cast<uint64_t>(value) << out.nbits;
    out.nbits += n;
    while (out.nbits >= 8) {
        put_byte(static_cast<uint8_t>(out.bits));
        out.bits >>= 8;
        out.nbits -= 8;
    }
}

void align_bits() {
    if (out.nbits > 0) put_bits(0, 8 - out.nbits);
}

// Huffman codes are defined most significant bit first, so they go out reversed.
void put_code(uint32_t code, int len) {
    uint32_t rev = 0;
    for (int i = 0; i < len; ++i) rev |= ((code >> i) & 1u) << (len - 1 - i);
    put_bits(rev, len);
}

void put_litlen(int sym) {
    if (sym < 144)
        put_code(0x30 + sym, 8);
    else if (sym < 256)
        put_code(0x190 + (sym - 144), 9);
    else if (sym < 280)
        put_code(sym - 256, 7);
    else
        put_code(0xC0 + (sym - 280), 8);
}

constexpr int LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void put_match(int len, int dist) {
    int lc = 28;
    while (LEN_BASE[lc] > len) --lc;
    put_litlen(257 + lc);
    put_bits(static_cast<uint32_t>(len - LEN_BASE[lc]), LEN_EXTRA[lc]);
    int dc = 29;
    while (DIST_BASE[dc] > dist) --dc;
    put_code(static_cast<uint32_t>(dc), 5);
    put_bits(static_cast<uint32_t>(dist - DIST_BASE[dc]), DIST_EXTRA[dc]);
}

// --- the filtered scanlines, produced a row at a time ---

constexpr size_t ROW_MAX = 3 * static_cast<size_t>(PNG_MAX_WIDTH);

struct PngSource {
    const uint32_t* page = nullptr;
    int stride = 0;
    const uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
    int row = 0;
    uint8_t raw[2][ROW_MAX] = {};
    int cur = 0;
    uint8_t filtered[ROW_MAX + 1] = {};
    size_t flen = 0;
    size_t fpos = 0;
    Adler32 adler;
};

PngSource src;

void source_raw_row(uint8_t* dst, int y) {
    if (src.rgb) {
        std::memcpy(dst, src.rgb + static_cast<size_t>(y) * 3 * src.width, 3 * src.width);
        return;
    }
    const uint32_t* p = src.page + static_cast<size_t>(y) * src.stride;
    for (int x = 0; x < src.width; ++x) {
        uint32_t c = png_over_black(p[x]);
        dst[3 * x + 0] = static_cast<uint8_t>(c >> 16);
        dst[3 * x + 1] = static_cast<uint8_t>(c >> 8);
        dst[3 * x + 2] = static_cast<uint8_t>(c);
    }
}

uint32_t cost(int8_t d) {
    return d < 0 ? static_cast<uint32_t>(-d) : static_cast<uint32_t>(d);
}

// Chooses None, Sub or Up by the smallest sum of absolute differences (the usual heuristic).
void source_next_row() {
    const size_t n = 3 * static_cast<size_t>(src.width);
    uint8_t* raw = src.raw[src.cur];
    const uint8_t* up = src.raw[src.cur ^ 1];
    source_raw_row(raw, src.row);
    uint32_t c_none = 0, c_sub = 0, c_up = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t left = i >= 3 ? raw[i - 3] : 0;
        c_none += cost(static_cast<int8_t>(raw[i]));
        c_sub += cost(static_cast<int8_t>(raw[i] - left));
        c_up += cost(static_cast<int8_t>(raw[i] - up[i]));
    }
    uint8_t type = 0;
    if (c_sub < c_none) type = 1;
    if (c_up < (type == 1 ? c_sub : c_none)) type = 2;
    src.filtered[0] = type;
    for (size_t i = 0; i < n; ++i) {
        uint8_t left = i >= 3 ? raw[i - 3] : 0;
        uint8_t v = raw[i];
        if (type == 1) v = static_cast<uint8_t>(raw[i] - left);
        if (type == 2) v = static_cast<uint8_t>(raw[i] - up[i]);
        src.filtered[1 + i] = v;
    }
    src.flen = n + 1;
    src.fpos = 0;
    src.cur ^= 1;
    src.row++;
}

size_t source_read(uint8_t* dst, size_t want) {
    size_t got = 0;
    while (got < want) {
        if (src.fpos == src.flen) {
            if (src.row == src.height) break;
            source_next_row();
        }
        size_t n = src.flen - src.fpos;
        if (n > want - got) n = want - got;
        std::memcpy(dst + got, src.filtered + src.fpos, n);
        src.adler.update(dst + got, n);
        src.fpos += n;
        got += n;
    }
    return got;
}

// --- LZ77 over a sliding window, the classic two-window layout ---

constexpr int WSIZE = 32768;
constexpr int WMASK = WSIZE - 1;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
constexpr int MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr int MAX_DIST = WSIZE - MIN_LOOKAHEAD;
constexpr int HBITS = 15;
constexpr int HSIZE = 1 << HBITS;
constexpr int MAX_CHAIN = 32;

struct Lz {
    uint8_t window[2 * WSIZE] = {};
    int32_t head[HSIZE] = {};
    int32_t prev[WSIZE] = {};
    int strstart = 0;
    int lookahead = 0;
    bool eof = false;
};

Lz lz;

uint32_t hash3(const uint8_t* p) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - HBITS);
}

void lz_slide() {
    std::memmove(lz.window, lz.window + WSIZE, WSIZE);
    lz.strstart -= WSIZE;
    for (int32_t& h : lz.head) h = h >= WSIZE ? h - WSIZE : -1;
    for (int32_t& p : lz.prev) p = p >= WSIZE ? p - WSIZE : -1;
}

void lz_fill() {
    while (lz.lookahead < MIN_LOOKAHEAD && !lz.eof) {
        if (lz.strstart >= 2 * WSIZE - MIN_LOOKAHEAD) lz_slide();
        int end = lz.strstart + lz.lookahead;
        size_t n = source_read(lz.window + end, static_cast<size_t>(2 * WSIZE - end));
        if (n == 0) lz.eof = true;
        lz.lookahead += static_cast<int>(n);
    }
}

// Links position p into its hash chain; returns the previous head (the nearest candidate).
int32_t lz_insert(int p) {
    uint32_t h = hash3(lz.window + p);
    int32_t cand = lz.head[h];
    lz.prev[p & WMASK] = cand;
    lz.head[h] = p;
    return cand;
}

void lz_compress() {
    for (int32_t& h : lz.head) h = -1;
    for (int32_t& p : lz.prev) p = -1;
    lz.strstart = 0;
    lz.lookahead = 0;
    lz.eof = false;
    for (;;) {
        lz_fill();
        if (lz.lookahead == 0) break;
        int best_len = 0;
        int best_dist = 0;
        if (lz.lookahead >= MIN_MATCH) {
            int32_t cand = lz_insert(lz.strstart);
            int max_len = lz.lookahead < MAX_MATCH ? lz.lookahead : MAX_MATCH;
            int limit = lz.strstart - MAX_DIST;
            const uint8_t* s = lz.window + lz.strstart;
            for (int chain = MAX_CHAIN; cand >= 0 && cand > limit && chain > 0; --chain) {
                const uint8_t* c = lz.window + cand;
                int len = 0;
                while (len < max_len && c[len] == s[len]) ++len;
                if (len > best_len) {
                    best_len = len;
                    best_dist = lz.strstart - cand;
                    if (len == max_len) break;
                }
                cand = lz.prev[cand & WMASK];
            }
        }
        if (best_len >= MIN_MATCH) {
            put_match(best_len, best_dist);
            int end = lz.strstart + lz.lookahead;
            for (int p = lz.strstart + 1; p < lz.strstart + best_len; ++p)
                if (p + MIN_MATCH <= end) lz_insert(p);
            lz.strstart += best_len;
            lz.lookahead -= best_len;
        } else {
            put_litlen(lz.window[lz.strstart]);
            lz.strstart++;
            lz.lookahead--;
        }
    }
}

bool png_write(const char* path, int width, int height) {
    if (width <= 0 || height <= 0 || width > PNG_MAX_WIDTH) return false;
    out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) return false;
    out.ok = true;
    out.used = 0;
    out.bits = 0;
    out.nbits = 0;
    src.width = width;
    src.height = height;
    src.row = 0;
    src.cur = 0;
    src.flen = 0;
    src.fpos = 0;
    src.adler = {};
    std::memset(src.raw[1], 0, ROW_MAX); // the row above the first is zero for the Up filter

    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    write_all(SIGNATURE, sizeof SIGNATURE);
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 2;  // truecolour RGB
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // no interlace
    write_chunk("IHDR", ihdr, sizeof ihdr);

    put_byte(0x78); // deflate, 32 KiB window
    put_byte(0x01); // no dictionary; header check bits
    put_bits(1, 1); // final block
    put_bits(1, 2); // fixed Huffman codes
    lz_compress();
    put_litlen(256);
    align_bits();
    uint8_t adler[4];
    put_be32(adler, src.adler.value());
    for (uint8_t b : adler) put_byte(b);
    flush_idat();
    write_chunk("IEND", nullptr, 0);

    bool ok = out.ok;
    if (::close(out.fd) != 0) ok = false;
    out.fd = -1;
    if (!ok) ::unlink(path);
    return ok;
}

} // namespace

bool png_write_page(const char* path, const uint32_t* pixels, int stride, int width, int height) {
    if (!pixels || stride < width) return false;
    src.page = pixels;
    src.stride = stride;
    src.rgb = nullptr;
    return png_write(path, width, height);
}

bool png_write_rgb(const char* path, const uint8_t* rgb, int width, int height) {
    if (!rgb) return false;
    src.page = nullptr;
    src.stride = width;
    src.rgb = rgb;
    return png_write(path, width, height);
}
