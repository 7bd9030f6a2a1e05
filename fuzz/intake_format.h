#pragma once
// How the shared-intake fuzz target reads its input: a clock start, then steps, each taking one
// datagram into the subscriber as if the socket had delivered it. The seed generator writes
// inputs in the same form with IntakeWriter.
//
//   u32 start_ms                  clock reading when the subscriber is opened
//   step*:
//     u8 ctl
//        bits 0-1  sender: 0 the broker 127.0.0.1:26356, 1 127.0.0.1:<u16 port>,
//                  2 127.0.0.2:26356, 3 <u32 address><u16 port>
//        bit 2     rewrite the InputPacket's CRC after the other fields are in place
//        bit 3     stamp relative to the clock: bytes 4..7 = now - <i16 back> (negative: ahead)
//        bit 4     explicit length <u8 len> (cut to 65, as the receive buffer cuts); else 64
//        bit 5     the poll ends after this datagram (expiry, derived values, arbitration)
//        bits 6-7  clock advance before the datagram: 0 none, 1 <u8> ms, 2 <u16> ms,
//                  3 <u16> x 64 ms
//     the extra fields, in the order advance, sender, stamp, length
//     the datagram's bytes (zero-filled when the input ends early)
//
// All fields are little-endian.
#include "link/packet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint8_t {
    INTAKE_FROM_BROKER = 0,
    INTAKE_FROM_LOOPBACK_PORT = 1,
    INTAKE_FROM_OTHER_HOST = 2,
    INTAKE_FROM_ANY = 3,
    INTAKE_FIX_CRC = 1 << 2,
    INTAKE_STAMP_BACK = 1 << 3,
    INTAKE_LENGTH = 1 << 4,
    INTAKE_POLL = 1 << 5,
    INTAKE_ADVANCE_U8 = 1 << 6,
    INTAKE_ADVANCE_U16 = 2 << 6,
    INTAKE_ADVANCE_X64 = 3 << 6,
};

constexpr size_t INTAKE_MAX_DATAGRAM = 65;

struct IntakeStep {
    uint8_t ctl = 0;
    uint32_t advance_ms = 0;
    uint32_t addr = 0x7F000001; // host order
    uint16_t port = 26356;
    bool stamp_back = false;
    int16_t back_ms = 0;
    bool fix_crc = false;
    bool poll = false;
    size_t len = 64;
    uint8_t bytes[INTAKE_MAX_DATAGRAM] = {};
};

class IntakeReader {
  public:
    IntakeReader(const uint8_t* d, size_t n) : d_(d), n_(n) {}

    uint32_t start_ms() { return u32(); }
    bool more() const { return pos_ < n_; }

    IntakeStep next() {
        IntakeStep s;
        s.ctl = u8();
        switch (s.ctl >> 6) {
        case 1:
            s.advance_ms = u8();
            break;
        case 2:
            s.advance_ms = u16();
            break;
        case 3:
            s.advance_ms = uint32_t{u16()} * 64;
            break;
        default:
            break;
        }
        switch (s.ctl & 3) {
        case INTAKE_FROM_BROKER:
            break;
        case INTAKE_FROM_LOOPBACK_PORT:
            s.port = u16();
            break;
        case INTAKE_FROM_OTHER_HOST:
            s.addr = 0x7F000002;
            break;
        default:
            s.addr = u32();
            s.port = u16();
            break;
        }
        s.stamp_back = s.ctl & INTAKE_STAMP_BACK;
        if (s.stamp_back) s.back_ms = static_cast<int16_t>(u16());
        if (s.ctl & INTAKE_LENGTH) {
            s.len = u8();
            if (s.len > INTAKE_MAX_DATAGRAM) s.len = INTAKE_MAX_DATAGRAM;
        }
        s.fix_crc = s.ctl & INTAKE_FIX_CRC;
        s.poll = s.ctl & INTAKE_POLL;
        for (size_t i = 0; i < s.len; ++i) s.bytes[i] = u8();
        return s;
    }

  private:
    uint8_t u8() { return pos_ < n_ ? d_[pos_++] : 0; }
    // Braced lists read in order: the first byte is the low one.
    uint16_t u16() {
        const uint8_t b[2] = {u8(), u8()};
        return le16(b);
    }
    uint32_t u32() {
        const uint8_t b[4] = {u8(), u8(), u8(), u8()};
        return le32(b);
    }
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

class IntakeWriter {
  public:
    explicit IntakeWriter(uint32_t start_ms) { u32(start_ms); }

    // One broker datagram of 64 bytes. advance_ms is written in the smallest form that holds
    // it (multiples of 64 above 65535).
    IntakeWriter& datagram(const uint8_t* dgram, size_t len, uint32_t advance_ms, uint8_t flags,
                           int16_t back_ms = 0, uint32_t addr = 0, uint16_t port = 0) {
        uint8_t ctl = flags;
        if (advance_ms == 0) {
        } else if (advance_ms < 256) {
            ctl |= INTAKE_ADVANCE_U8;
        } else if (advance_ms < 65536) {
            ctl |= INTAKE_ADVANCE_U16;
        } else {
            ctl |= INTAKE_ADVANCE_X64;
        }
        if (len != 64) ctl |= INTAKE_LENGTH;
        out.push_back(ctl);
        switch (ctl >> 6) {
        case 1:
            out.push_back(static_cast<uint8_t>(advance_ms));
            break;
        case 2:
            u16(static_cast<uint16_t>(advance_ms));
            break;
        case 3:
            u16(static_cast<uint16_t>(advance_ms / 64));
            break;
        default:
            break;
        }
        if ((ctl & 3) == INTAKE_FROM_LOOPBACK_PORT) u16(port);
        if ((ctl & 3) == INTAKE_FROM_ANY) {
            u32(addr);
            u16(port);
        }
        if (ctl & INTAKE_STAMP_BACK) u16(static_cast<uint16_t>(back_ms));
        if (ctl & INTAKE_LENGTH) out.push_back(static_cast<uint8_t>(len));
        out.insert(out.end(), dgram, dgram + len);
        return *this;
    }

    std::vector<uint8_t> out;

  private:
    void u16(uint16_t v) {
        out.resize(out.size() + 2);
        put_le16(out.data() + out.size() - 2, v);
    }
    void u32(uint32_t v) {
        out.resize(out.size() + 4);
        put_le32(out.data() + out.size() - 4, v);
    }
};
