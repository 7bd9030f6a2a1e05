#include "reference_image.h"

#include "emu/png.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PELIAN_REFERENCE_DIR
#error "PELIAN_REFERENCE_DIR: the folder of the committed references"
#endif
#ifndef PELIAN_REFERENCE_OUT
#error "PELIAN_REFERENCE_OUT: where mismatching images are written"
#endif

namespace {

// --- inflate (RFC 1951): stored, fixed and dynamic blocks ---
// The goggles' build has no image library, so the decoder is our own: small and slow is fine.

struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t buf = 0;
    int count = 0;
    bool overrun = false;

    uint32_t bits(int need) {
        uint32_t v = buf;
        while (count < need) {
            if (pos >= size) {
                overrun = true;
                return 0;
            }
            v |= uint32_t{data[pos++]} << count;
            count += 8;
        }
        buf = need < 32 ? v >> need : 0;
        count -= need;
        return v & ((uint32_t{1} << need) - 1);
    }
    void to_byte() {
        buf = 0;
        count = 0;
    }
};

constexpr int MAX_BITS = 15;

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
    uint16_t count[MAX_BITS + 1] = {};
    uint16_t symbol[320] = {};

    // False when the lengths over-subscribe the code.
    bool build(const uint8_t* lengths, int n) {
        std::memset(count, 0, sizeof count);
        for (int i = 0; i < n; ++i) count[lengths[i]]++;
        int left = 1;
        for (int len = 1; len <= MAX_BITS; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        uint16_t offs[MAX_BITS + 2] = {};
        for (int len = 1; len <= MAX_BITS; ++len) offs[len + 1] = offs[len] + count[len];
        for (int i = 0; i < n; ++i)
            if (lengths[i]) symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
        return true;
    }
    // The next symbol, or -1.
    int decode(BitReader* in) const {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MAX_BITS; ++len) {
            code |= static_cast<int>(in->bits(1));
            if (in->overrun) return -1;
            int n = count[len];
            if (code - n < first) return symbol[index + (code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr uint16_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool inflate_codes(BitReader* in, const Huffman& lens, const Huffman& dists,
                   std::vector<uint8_t>* out) {
    for (;;) {
        int sym = lens.decode(in);
        if (sym < 0) return false;
        if (sym < 256) {
            out->push_back(static_cast<uint8_t>(sym));
        } else if (sym == 256) {
            return true;
        } else {
            sym -= 257;
            if (sym >= 29) return false;
            size_t len = LEN_BASE[sym] + in->bits(LEN_EXTRA[sym]);
            int d = dists.decode(in);
            if (d < 0 || d >= 30) return false;
            size_t dist = DIST_BASE[d] + in->bits(DIST_EXTRA[d]);
            if (in->overrun || dist > out->size()) return false;
            size_t from = out->size() - dist;
            for (size_t i = 0; i < len; ++i) out->push_back((*out)[from + i]);
        }
    }
}

bool inflate_fixed(BitReader* in, std::vector<uint8_t>* out) {
    static Huffman lens, dists;
    static bool built = false;
    if (!built) {
        uint8_t l[288];
        for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lens.build(l, 288);
        uint8_t d[30];
        std::memset(d, 5, sizeof d);
        dists.build(d, 30);
        built = true;
    }
    return inflate_codes(in, lens, dists, out);
}

bool inflate_dynamic(BitReader* in, std::vector<uint8_t>* out) {
    static const uint8_t ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    int nlen = static_cast<int>(in->bits(5)) + 257;
    int ndist = static_cast<int>(in->bits(5)) + 1;
    int ncode = static_cast<int>(in->bits(4)) + 4;
    if (in->overrun || nlen > 286 || ndist > 30) return false;
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[ORDER[i]] = static_cast<uint8_t>(in->bits(3));
    Huffman code_lengths;
    if (in->overrun || !code_lengths.build(lengths, 19)) return false;
    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < nlen + ndist;) {
        int sym = code_lengths.decode(in);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in->bits(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in->bits(3));
        } else {
            repeat = 11 + static_cast<int>(in->bits(7));
        }
        if (in->overrun || i + repeat > nlen + ndist) return false;
        while (repeat--) lengths[i++] = value;
    }
    Huffman lens, dists;
    if (!lens.build(lengths, nlen) || !dists.build(lengths + nlen, ndist)) return false;
    return inflate_codes(in, lens, dists, out);
}

bool inflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    BitReader in{data, size};
    for (;;) {
        uint32_t last = in.bits(1);
        uint32_t type = in.bits(2);
        if (in.overrun) return false;
        bool ok = false;
        if (type == 0) {
            in.to_byte();
            if (in.pos + 4 > size) return false;
            size_t len = data[in.pos] | size_t{data[in.pos + 1]} << 8;
            size_t nlen = data[in.pos + 2] | size_t{data[in.pos + 3]} << 8;
            in.pos += 4;
            if (len != (~nlen & 0xFFFF) || in.pos + len > size) return false;
            out->insert(out->end(), data + in.pos, data + in.pos + len);
            in.pos += len;
            ok = true;
        } else if (type == 1) {
            ok = inflate_fixed(&in, out);
        } else if (type == 2) {
            ok = inflate_dynamic(&in, out);
        }
        if (!ok) return false;
        if (last) return true;
    }
}

// --- PNG ---

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t adler32(const std::vector<uint8_t>& d) {
    uint32_t a = 1, b = 0;
    for (uint8_t v : d) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

int paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

std::string hex_rgb(const uint8_t* p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
    return buf;
}

bool make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

const char* reference_dir() {
    return PELIAN_REFERENCE_DIR;
}

const char* reference_output_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* env = std::getenv("PELIAN_REFERENCE_OUT");
        dir = env && *env ? env : PELIAN_REFERENCE_OUT;
        make_dirs(dir);
    }
    return dir.c_str();
}

bool reference_update_requested() {
    const char* env = std::getenv("PELIAN_UPDATE_REFERENCES");
    return env && *env && std::strcmp(env, "0") != 0;
}

bool png_read_rgb(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height,
                  std::string* why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(why, "cannot open " + path);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0)
        return fail(why, path + " is not a PNG file");

    std::vector<uint8_t> zdata;
    uint32_t w = 0, h = 0;
    bool ihdr = false, iend = false;
    for (size_t pos = 8; pos + 12 <= file.size() && !iend;) {
        uint32_t len = be32(&file[pos]);
        if (pos + 12 + len > file.size()) return fail(why, path + ": a chunk runs past the end");
        const uint8_t* type = &file[pos + 4];
        const uint8_t* body = &file[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (len != 13) return fail(why, path + ": bad IHDR");
            w = be32(body);
            h = be32(body + 4);
            if (body[8] != 8 || body[9] != 2 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return fail(why, path + ": not an 8-bit RGB PNG without interlace");
            ihdr = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            zdata.insert(zdata.end(), body, body + len);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            iend = true;
        }
        pos += 12 + len;
    }
    if (!ihdr || !iend || w == 0 || h == 0 || w > 16384 || h > 16384)
        return fail(why, path + ": missing IHDR or IEND, or an impossible size");
    if (zdata.size() < 6 || (zdata[0] & 0x0F) != 8 || (zdata[0] << 8 | zdata[1]) % 31 != 0 ||
        (zdata[1] & 0x20))
        return fail(why, path + ": bad zlib header");

    std::vector<uint8_t> raw;
    if (!inflate(zdata.data() + 2, zdata.size() - 6, &raw))
        return fail(why, path + ": damaged deflate data");
    if (adler32(raw) != be32(&zdata[zdata.size() - 4]))
        return fail(why, path + ": zlib checksum mismatch");
    const size_t row = size_t{w} * 3;
    if (raw.size() != (row + 1) * h) return fail(why, path + ": wrong amount of image data");

    rgb->assign(row * h, 0);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = &raw[y * (row + 1)];
        uint8_t* dst = &(*rgb)[y * row];
        const uint8_t* up = y ? dst - row : nullptr;
        for (size_t i = 0; i < row; ++i) {
            int a = i >= 3 ? dst[i - 3] : 0;
            int b = up ? up[i] : 0;
            int c = up && i >= 3 ? up[i - 3] : 0;
            int pred = 0;
            switch (src[0]) {
            case 0:
                break;
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = paeth(a, b, c);
                break;
            default:
                return fail(why, path + ": unknown row filter");
            }
            dst[i] = static_cast<uint8_t>(src[1 + i] + pred);
        }
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

::testing::AssertionResult page_matches_reference(const std::string& name, const uint32_t* pixels,
                                                  int stride, int width, int height) {
    const std::string ref = std::string(reference_dir()) + "/" + name + ".png";
    const std::string out = reference_output_dir();
    const std::string actual_path = out + "/" + name + ".actual.png";
    const std::string diff_path = out + "/" + name + ".diff.png";
    // Images of an earlier failure would mislead whoever looks in the folder.
    ::unlink(actual_path.c_str());
    ::unlink(diff_path.c_str());

    std::vector<uint8_t> want;
    int ref_w = 0, ref_h = 0;
    std::string why;
    bool have = png_read_rgb(ref, &want, &ref_w, &ref_h, &why);

    std::vector<uint8_t> got(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = png_over_black(pixels[size_t(y) * stride + x]);
            uint8_t* p = &got[(size_t(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(rgb >> 16);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb);
        }

    long differing = 0;
    int first_x = -1, first_y = -1;
    if (have && ref_w == width && ref_h == height) {
        for (size_t i = 0; i < got.size(); i += 3)
            if (std::memcmp(&got[i], &want[i], 3) != 0 && differing++ == 0) {
                first_x = static_cast<int>(i / 3 % width);
                first_y = static_cast<int>(i / 3 / width);
            }
        if (differing == 0) return ::testing::AssertionSuccess();
    }

    if (reference_update_requested()) {
        if (!png_write_page(ref.c_str(), pixels, stride, width, height))
            return ::testing::AssertionFailure() << "cannot write the reference " << ref;
        std::fprintf(stderr, "reference: wrote %s\n", ref.c_str());
        return ::testing::AssertionSuccess();
    }

    auto failure = ::testing::AssertionFailure();
    if (!png_write_page(actual_path.c_str(), pixels, stride, width, height))
        return failure << "the page differs from " << ref << " and the actual image could not be "
                       << "written to " << actual_path;
    if (!have)
        return failure << "no usable reference: " << why << "\n  actual image: " << actual_path
                       << "\n  a new reference is made on purpose with PELIAN_UPDATE_REFERENCES=1";
    if (ref_w != width || ref_h != height)
        return failure << "the reference " << ref << " is " << ref_w << "x" << ref_h
                       << ", the page " << width << "x" << height
                       << "\n  actual image: " << actual_path;

    std::vector<uint8_t> diff(got.size());
    for (size_t i = 0; i < got.size(); i += 3) {
        bool same = std::memcmp(&got[i], &want[i], 3) == 0;
        for (int k = 0; k < 3; ++k)
            diff[i + k] = same ? static_cast<uint8_t>(want[i + k] / 4) : (k == 1 ? 0 : 255);
    }
    bool diff_written = png_write_rgb(diff_path.c_str(), diff.data(), width, height);
    const size_t at = (size_t(first_y) * width + first_x) * 3;
    return failure << differing << " of " << long(width) * height << " pixels differ from " << ref
                   << " (the first at x " << first_x << ", y " << first_y << ": expected "
                   << hex_rgb(&want[at]) << ", got " << hex_rgb(&got[at]) << ")"
                   << "\n  actual image:     " << actual_path << "\n  difference image: "
                   << (diff_written ? diff_path : "(could not be written)");
}
