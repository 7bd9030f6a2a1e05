// Fuzz target: one datagram as the legacy receiver takes it off its socket.
//
// Beyond "no crash, no read past the length", the check code must be the first failing check
// in the receiver's order (a reference written here from the packet layout), an accepted
// packet must rebuild byte for byte with the sender's builder, both CRC forms must agree, and
// the ack for an accepted packet must parse back with the same fields.
#include "fuzz_check.h"
#include "link/packet.h"
#include "peers/packets.h"

#include <cstdint>
#include <cstring>

static PacketCheck expected_check(const uint8_t* d, size_t n) {
    if (n != RC_PACKET_LEN) return PacketCheck::BadLength;
    if (d[0] != 'P' || d[1] != 'N' || d[2] != 'L') return PacketCheck::BadMagic;
    if (d[3] != 1) return PacketCheck::BadVersion;
    if (d[4] != 1) return PacketCheck::BadType;
    if (peer_crc16(d, 24) != le16(d + 24)) return PacketCheck::BadCrc;
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        int16_t v = static_cast<int16_t>(le16(d + 8 + 2 * i));
        if (v < VALUE_MIN || v > VALUE_MAX) return PacketCheck::BadValue;
    }
    return PacketCheck::Ok;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(link_crc16(data, size) == link_crc16_bitwise(data, size));

    RcSample s;
    PacketCheck check = rc_packet_parse(data, size, &s);
    FUZZ_CHECK(check == expected_check(data, size));
    if (check != PacketCheck::Ok) return 0;

    for (int16_t v : s.channels) FUZZ_CHECK(v >= VALUE_MIN && v <= VALUE_MAX);
    uint8_t rebuilt[RC_PACKET_LEN];
    FUZZ_CHECK(peer_build_rc_packet(s, rebuilt) == RC_PACKET_LEN);
    FUZZ_CHECK(std::memcmp(rebuilt, data, RC_PACKET_LEN) == 0);

    // The ack's count and first flag come from the receiver's counters; any value must build.
    uint32_t accepted = le32(data + 8);
    uint8_t ack[RC_ACK_LEN + 2];
    std::memset(ack, 0xA5, sizeof ack);
    FUZZ_CHECK(rc_ack_build(s.seq, accepted, data[5], ack) == static_cast<int>(RC_ACK_LEN));
    FUZZ_CHECK(ack[RC_ACK_LEN] == 0xA5 && ack[RC_ACK_LEN + 1] == 0xA5); // nothing past 14 bytes
    RcAck parsed;
    FUZZ_CHECK(peer_parse_rc_ack(ack, RC_ACK_LEN, &parsed));
    FUZZ_CHECK(parsed.seq == s.seq && parsed.accepted == accepted);
    FUZZ_CHECK(parsed.first == (data[5] != 0 ? 1 : 0));
    return 0;
}
