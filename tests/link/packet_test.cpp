/*
 * Checks the link's packet parsers, builders and CRCs against the peers' own and against a bitwise
 * CRC written here. Packets come from valid records and are then damaged: a change with the CRC
 * made right again tests the check for that field, a change without it tests the CRC check. Fixed
 * bytes and offsets pin the layout separately, since a round trip alone would pass if both sides
 * made the same mistake.
 */
#include "link/packet.h"
#include "peers/packets.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/CCITT-FALSE straight from its definition, one bit at a time, for comparison.
uint16_t reference_crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            // The feedback bit is the register's top bit against the next data bit, highest first,
            // and has to be taken before the shift loses it. For '1' (0x31) the first step has 1
            // against 0, so 0xFFFF shifts to 0xFFFE and becomes 0xEFDF.
            bool feedback = ((crc >> 15) ^ (p[i] >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (feedback) crc ^= 0x1021;
        }
    return crc;
}

using CrcFn = uint16_t (*)(const uint8_t*, size_t);
struct NamedCrc {
    const char* name;
    CrcFn fn;
};
const NamedCrc CRCS[] = {
    {"link_crc16", link_crc16},
    {"link_crc16_bitwise", link_crc16_bitwise},
    {"peer_crc16", peer_crc16},
};

TEST(LinkCrc, CatalogueValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const NamedCrc& c : CRCS) {
        SCOPED_TRACE(c.name);
        // 0x29B1 is the published check value of this CRC for these nine digits. The null pointer
        // below comes with length 0, so it must not be read and the starting value 0xFFFF comes
        // back.
        EXPECT_EQ(c.fn(digits, sizeof digits), 0x29B1);
        EXPECT_EQ(c.fn(nullptr, 0), 0xFFFF);
    }
}

TEST(LinkCrc, AllMethodsMatchReferenceOnRandomInput) {
    // The seed is fixed, so a failing round fails again in the next run. Lengths go from 0 to 199.
    std::mt19937 rng(26355);
    for (int round = 0; round < 500; ++round) {
        Bytes data(rng() % 200);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        uint16_t want = reference_crc(data.data(), data.size());
        for (const NamedCrc& c : CRCS) {
            ASSERT_EQ(c.fn(data.data(), data.size()), want) << c.name << " length " << data.size();
        }
    }
}

// --- RcLinkPacket ---

RcSample full_sample() {
    RcSample s;
    // Holds both limits, 10000 and -10000, so the packet the tests call valid also shows that the
    // ends of the range are allowed.
    const int16_t ch[CHANNEL_COUNT] = {10000, -10000, 0, 1, -1, 1234, -4321, 9999};
    std::memcpy(s.channels, ch, sizeof ch);
    s.seq = 0xFFFF;
    s.flags = 0xFF; // carries no meaning; must not affect validity
    return s;
}

Bytes rc_bytes(const RcSample& s = full_sample()) {
    Bytes b(RC_PACKET_LEN);
    peer_build_rc_packet(s, b.data());
    return b;
}

Bytes rc_with_channel(int index, int16_t value) {
    RcSample s = full_sample();
    // The value goes in unchecked and the CRC is computed over it, so only the parser's range
    // check can refuse the packet.
    s.channels[index] = value;
    return rc_bytes(s);
}

// Changes one byte and makes the CRC right again, so only that byte is at fault.
Bytes resealed(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    peer_reseal_crc(b.data(), b.size());
    return b;
}

Bytes flipped(Bytes b, size_t at) {
    // The CRC stays as it was, so the packet has to fail the CRC check unless an earlier check
    // refuses it.
    b[at] ^= 0x01;
    return b;
}

Bytes resized(Bytes b, size_t n, uint8_t fill = 0) {
    b.resize(n, fill);
    return b;
}

TEST(RcPacketParse, ValidPacketFillsSample) {
    // Exactly sized heap copies: the sanitizer catches any read past the length.
    Bytes b = rc_bytes();
    RcSample out;
    ASSERT_EQ(rc_packet_parse(b.data(), b.size(), &out), PacketCheck::Ok);
    RcSample want = full_sample();
    EXPECT_EQ(std::memcmp(out.channels, want.channels, sizeof want.channels), 0);
    EXPECT_EQ(out.seq, 0xFFFF);
    EXPECT_EQ(out.flags, 0xFF);
}

TEST(RcPacketParse, GoldenBytes) {
    RcSample s;
    s.channels[0] = -2; // 0xFFFE
    s.channels[7] = 0x0102;
    s.seq = 0xA1B2;
    s.flags = 0x5C;
    Bytes b = rc_bytes(s);
    // Multi-byte fields are little-endian: flags at 5, seq 0xA1B2 at 6 as B2 A1, then eight
    // channels from 8, so channel 7 sits at 8 + 2 * 7 = 22. The CRC covers those 24 bytes and
    // follows low byte first.
    const uint8_t head[] = {'P', 'N', 'L', 1, 1, 0x5C, 0xB2, 0xA1, 0xFE, 0xFF};
    EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
    EXPECT_EQ(b[22], 0x02);
    EXPECT_EQ(b[23], 0x01);
    uint16_t crc = reference_crc(b.data(), 24);
    EXPECT_EQ(b[24], crc & 0xFF);
    EXPECT_EQ(b[25], crc >> 8);
}

TEST(RcPacketParse, CheckCodesInOrder) {
    const Bytes valid = rc_bytes();
    // Packets with two faults show which check comes first. The order is length, magic, version,
    // type, CRC, then values; moving a check changes the code these cases get.
    Bytes magic_and_crc = flipped(valid, 24);
    magic_and_crc[1] = 'X';
    Bytes value_and_crc = flipped(rc_with_channel(3, 10001), 25);
    Bytes version_and_type = resealed(valid, 3, 2);
    version_and_type = resealed(version_and_type, 4, 2);
    Bytes crc_swapped = valid;
    std::swap(crc_swapped[24], crc_swapped[25]);

    struct Case {
        const char* what;
        Bytes bytes;
        PacketCheck code;
    } cases[] = {
        {"empty", {}, PacketCheck::BadLength},
        {"25 bytes", resized(valid, 25), PacketCheck::BadLength},
        {"27 bytes, valid packet first", resized(valid, 27), PacketCheck::BadLength},
        {"2048 bytes", resized(valid, 2048), PacketCheck::BadLength},
        {"magic byte 0", resealed(valid, 0, 'p'), PacketCheck::BadMagic},
        {"magic byte 2", resealed(valid, 2, 'A'), PacketCheck::BadMagic},
        {"wrong magic and wrong crc", magic_and_crc, PacketCheck::BadMagic},
        {"version 0", resealed(valid, 3, 0), PacketCheck::BadVersion},
        {"version and type", version_and_type, PacketCheck::BadVersion},
        {"type 2", resealed(valid, 4, 2), PacketCheck::BadType},
        {"crc low byte", flipped(valid, 24), PacketCheck::BadCrc},
        {"crc big-endian", crc_swapped, PacketCheck::BadCrc},
        {"payload byte", flipped(valid, 13), PacketCheck::BadCrc},
        {"bad value under bad crc", value_and_crc, PacketCheck::BadCrc},
        {"+10001", rc_with_channel(0, 10001), PacketCheck::BadValue},
        {"-10001", rc_with_channel(2, -10001), PacketCheck::BadValue},
        {"-32768", rc_with_channel(5, -32768), PacketCheck::BadValue},
        {"+32767 last channel", rc_with_channel(7, 32767), PacketCheck::BadValue},
        {"+10000 and -10000 (and flags 0xFF)", valid, PacketCheck::Ok},
        {"flags 0, seq 0", resealed(resealed(resealed(valid, 5, 0), 6, 0), 7, 0), PacketCheck::Ok},
    };
    // data() of the empty case may be null, so the parser has to refuse the length before it reads
    // a byte.
    for (const Case& c : cases) {
        RcSample out;
        EXPECT_EQ(rc_packet_parse(c.bytes.data(), c.bytes.size(), &out), c.code) << c.what;
    }
}

// --- RcLinkAck ---

TEST(RcAckBuild, GoldenBytesAndPeerParse) {
    uint8_t out[RC_ACK_LEN + 1];
    std::memset(out, 0xEE, sizeof out);
    // The third argument is a flag: 7 goes out as 1 in byte 5. The bytes of 0x1234 and 0x01020304
    // all differ, so a wrong byte order shows.
    ASSERT_EQ(rc_ack_build(0x1234, 0x01020304, 7, out), 14);
    const uint8_t head[] = {'P', 'N', 'A', 1, 2, 1, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    uint16_t crc = reference_crc(out, 12);
    EXPECT_EQ(out[12], crc & 0xFF);
    EXPECT_EQ(out[13], crc >> 8);
    EXPECT_EQ(out[14], 0xEE) << "wrote past the ack";

    RcAck ack;
    ASSERT_TRUE(peer_parse_rc_ack(out, RC_ACK_LEN, &ack));
    EXPECT_EQ(ack.first, 1);
    EXPECT_EQ(ack.seq, 0x1234);
    EXPECT_EQ(ack.accepted, 0x01020304u);
}

TEST(RcAckBuild, FirstAndSecond) {
    uint8_t out[RC_ACK_LEN];
    RcAck ack;
    rc_ack_build(10, 1, 1, out);
    ASSERT_TRUE(peer_parse_rc_ack(out, sizeof out, &ack));
    EXPECT_EQ(ack.first, 1);
    EXPECT_EQ(ack.accepted, 1u);
    rc_ack_build(11, 2, 0, out);
    ASSERT_TRUE(peer_parse_rc_ack(out, sizeof out, &ack));
    EXPECT_EQ(ack.first, 0);
    EXPECT_EQ(ack.accepted, 2u);
    EXPECT_EQ(ack.seq, 11);
}

TEST(PeerParseRcAck, RejectsMalformed) {
    Bytes valid(RC_ACK_LEN);
    rc_ack_build(1, 1, 1, valid.data());
    // 'L' turns the magic into that of an RC packet, and type 1 is the RC packet's type, so either
    // one alone has to be enough to refuse it.
    const Bytes cases[] = {
        resized(valid, 13),    resized(valid, 15),    resealed(valid, 2, 'L'),
        resealed(valid, 3, 2), resealed(valid, 4, 1), flipped(valid, 12),
    };
    for (const Bytes& b : cases) {
        RcAck ack;
        EXPECT_FALSE(peer_parse_rc_ack(b.data(), b.size(), &ack));
    }
}

// --- InputPacket ---

InputRecord full_record(uint8_t flags) {
    InputRecord r;
    r.session = 0xCAFE0001;
    r.seq = 0xFFFE;
    r.held = 0x8001;
    r.flags = flags;
    // Counters start at 250 and wrap in 8 bits: index 5 is 255, index 6 is 0 and the last, 15, is
    // 9.
    for (int i = 0; i < BUTTON_COUNT; ++i) r.counters[i] = static_cast<uint8_t>(250 + i);
    const int16_t axes[AXIS_COUNT] = {-10000, 10000, 123, -456};
    const int16_t ch[CHANNEL_COUNT] = {1, -2, 3000, -4000, 10000, -10000, 7, 8};
    std::memcpy(r.axes, axes, sizeof axes);
    std::memcpy(r.channels, ch, sizeof ch);
    return r;
}

Bytes input_bytes(const InputRecord& r) {
    Bytes b(INPUT_PACKET_LEN);
    peer_build_input_packet(r, b.data());
    return b;
}

bool same_record(const InputRecord& a, const InputRecord& b) {
    // Goes field by field, as a memcmp of the whole struct would also compare any padding.
    return a.session == b.session && a.seq == b.seq && a.held == b.held && a.flags == b.flags &&
           std::memcmp(a.counters, b.counters, sizeof a.counters) == 0 &&
           std::memcmp(a.axes, b.axes, sizeof a.axes) == 0 &&
           std::memcmp(a.channels, b.channels, sizeof a.channels) == 0;
}

TEST(InputPacketParse, GoldenOffsets) {
    Bytes b = input_bytes(full_record(2));
    const uint8_t head[] = {'P', 'N', 'I', 1, 1, 2, 0xFE, 0xFF, 0x01, 0x00, 0xFE, 0xCA};
    EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
    // After the 12-byte head come four axes at 12 to 19, eight channels at 20 to 35, held at 36,
    // sixteen counters at 38 to 53, and at 54 the CRC of everything before it.
    EXPECT_EQ(le16(&b[12]), static_cast<uint16_t>(-10000)); // LX
    EXPECT_EQ(le16(&b[18]), static_cast<uint16_t>(-456));   // RY
    EXPECT_EQ(le16(&b[20]), 1);                             // AIL
    EXPECT_EQ(le16(&b[34]), 8);                             // SD
    EXPECT_EQ(le16(&b[36]), 0x8001);                        // held
    EXPECT_EQ(b[38], 250);                                  // counter A
    EXPECT_EQ(b[53], 9);                                    // counter RIGHT, wrapped
    EXPECT_EQ(le16(&b[54]), reference_crc(b.data(), 54));
}

TEST(InputPacketParse, GamepadFlagDeliversEverythingAsSent) {
    InputRecord sent = full_record(INPUT_FLAG_GAMEPAD);
    Bytes b = input_bytes(sent);
    InputRecord got;
    ASSERT_EQ(input_packet_parse(b.data(), b.size(), &got), 0);
    EXPECT_TRUE(same_record(got, sent));
}

TEST(InputPacketParse, BlockedGivesSafeValuesButKeepsCounters) {
    // The throttle's rest depends on the gamepad flag: -10000 is closed for RC, 0 is a stick's
    // centre. Session, seq, flags and counters come through as sent, so the count of presses has
    // no gap while values are blocked.
    struct Case {
        uint8_t flags;
        int16_t thr;
    } cases[] = {{INPUT_FLAG_BLOCKED, -10000}, {INPUT_FLAG_BLOCKED | INPUT_FLAG_GAMEPAD, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        InputRecord sent = full_record(c.flags);
        Bytes b = input_bytes(sent);
        InputRecord got;
        ASSERT_EQ(input_packet_parse(b.data(), b.size(), &got), 0);
        InputRecord want = sent;
        want.held = 0;
        std::memset(want.axes, 0, sizeof want.axes);
        std::memset(want.channels, 0, sizeof want.channels);
        want.channels[CH_THR] = c.thr;
        EXPECT_TRUE(same_record(got, want));
    }
}

TEST(InputPacketParse, Rejections) {
    const Bytes valid = input_bytes(full_record(0));
    // Changes one field before the packet is built, so the CRC is right and the field's own check
    // has to refuse it. The cases' lambdas capture nothing, which lets them convert to this plain
    // function pointer.
    auto with = [](void (*change)(InputRecord&)) {
        InputRecord r = full_record(0);
        change(r);
        return input_bytes(r);
    };
    // Flags 4 and 0x81 are refused here because of their unknown bits, unlike in an RC packet,
    // where flags of 0xFF pass.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"55 bytes", resized(valid, 55)},
        {"57 bytes", resized(valid, 57)},
        {"broker datagram length", resized(valid, BROKER_DATAGRAM_LEN)},
        {"magic", resealed(valid, 2, 'L')},
        {"version", resealed(valid, 3, 2)},
        {"type", resealed(valid, 4, 0)},
        {"flags 4", with([](InputRecord& r) { r.flags = 4; })},
        {"flags 0x81", with([](InputRecord& r) { r.flags = 0x81; })},
        {"session 0", with([](InputRecord& r) { r.session = 0; })},
        {"crc", flipped(valid, 54)},
        {"counter byte under old crc", flipped(valid, 40)},
        {"LX -10001", with([](InputRecord& r) { r.axes[0] = -10001; })},
        {"RY +10001", with([](InputRecord& r) { r.axes[3] = 10001; })},
        {"AIL -32768", with([](InputRecord& r) { r.channels[0] = -32768; })},
        {"SD +10001", with([](InputRecord& r) { r.channels[7] = 10001; })},
        {"blocked with a bad value", with([](InputRecord& r) {
             // Blocked values are replaced by safe ones, yet what was sent still has to be in
             // range: a bad value refuses the packet instead of being hidden.
             r.flags = INPUT_FLAG_BLOCKED;
             r.channels[1] = 10001;
         })},
    };
    for (const Case& c : cases) {
        InputRecord out;
        EXPECT_EQ(input_packet_parse(c.bytes.data(), c.bytes.size(), &out), -1) << c.what;
    }
}

TEST(InputRecordMakeSafe, KeepsIdentityAndSetsBlocked) {
    // Bit 0 is set and bit 1 kept: 0 becomes 1, 2 becomes 3, and a record already blocked keeps
    // its flags. Bit 1 then picks the throttle, 0 with it and -10000 without.
    struct Case {
        uint8_t flags_in, flags_out;
        int16_t thr;
    } cases[] = {{0, 1, -10000}, {1, 1, -10000}, {2, 3, 0}, {3, 3, 0}};
    for (const Case& c : cases) {
        InputRecord r = full_record(c.flags_in);
        input_record_make_safe(&r);
        InputRecord want = full_record(c.flags_out);
        want.held = 0;
        std::memset(want.axes, 0, sizeof want.axes);
        std::memset(want.channels, 0, sizeof want.channels);
        want.channels[CH_THR] = c.thr;
        EXPECT_TRUE(same_record(r, want)) << "flags " << int(c.flags_in);
    }
}

// --- BrokerDatagram ---

TEST(PeerBrokerDatagram, HeaderStampAndPacket) {
    InputRecord r = full_record(INPUT_FLAG_GAMEPAD);
    uint8_t d[BROKER_DATAGRAM_LEN];
    // The stamp has its top bit set, so a clock past 2^31 has to go through unchanged. It sits at
    // byte 4, low byte first, and the packet from byte 8 on is the same as one sent alone.
    ASSERT_EQ(peer_build_broker_datagram(0x80000001u, r, d), BROKER_DATAGRAM_LEN);
    EXPECT_EQ(std::memcmp(d, "PNU\x01", 4), 0);
    EXPECT_EQ(le32(d + 4), 0x80000001u);
    Bytes packet = input_bytes(r);
    EXPECT_EQ(std::memcmp(d + 8, packet.data(), INPUT_PACKET_LEN), 0);
    InputRecord got;
    ASSERT_EQ(input_packet_parse(d + 8, INPUT_PACKET_LEN, &got), 0);
    EXPECT_TRUE(same_record(got, r));
}

} // namespace
