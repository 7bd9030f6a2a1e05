/*
 * Builds the datagrams that tests and fuzz targets feed to the program's parsers, and reads back
 * its acks. Each packet builder writes its fields at fixed little-endian offsets and seals last,
 * because the CRC covers every byte before it. Values go out unchecked, so a caller can also make
 * a well-sealed packet that must be refused.
 */
#include "peers/packets.h"

#include <cstring>

// The peers carry their own CRC rather than the program's, so that a fault in the program's
// routine shows up as rejected packets instead of cancelling itself out.
uint16_t peer_crc16(const uint8_t* data, size_t len) {
    // Starts from all ones and takes each byte's high bit first, with no final inversion; empty
    // input therefore gives 0xFFFF.
    uint32_t reg = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t in = (data[i] >> bit) & 1u;
            uint32_t top = (reg >> 15) & 1u;
            reg = (reg << 1) & 0xFFFFu;
            if (top ^ in) reg ^= 0x1021u;
        }
    }
    return static_cast<uint16_t>(reg);
}

void peer_reseal_crc(uint8_t* buf, size_t len) {
    // The length includes the two CRC bytes: 26 sums bytes 0 to 23 and stores at 24. Below 2 there
    // is no room for a CRC, and the buffer stays as it was.
    if (len < 2) return;
    put_le16(buf + len - 2, peer_crc16(buf, len - 2));
}

size_t peer_build_rc_packet(const RcSample& sample, uint8_t out[RC_PACKET_LEN]) {
    std::memcpy(out, "PNL", 3);
    out[3] = 1;
    out[4] = 1;
    out[5] = sample.flags;
    put_le16(out + 6, sample.seq);
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        put_le16(out + 8 + 2 * i, static_cast<uint16_t>(sample.channels[i]));
    peer_reseal_crc(out, RC_PACKET_LEN);
    return RC_PACKET_LEN;
}

size_t peer_build_input_packet(const InputRecord& rec, uint8_t out[INPUT_PACKET_LEN]) {
    std::memcpy(out, "PNI", 3);
    out[3] = 1;
    out[4] = 1;
    out[5] = rec.flags;
    put_le16(out + 6, rec.seq);
    put_le32(out + 8, rec.session);
    for (int i = 0; i < AXIS_COUNT; ++i)
        put_le16(out + 12 + 2 * i, static_cast<uint16_t>(rec.axes[i]));
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        put_le16(out + 20 + 2 * i, static_cast<uint16_t>(rec.channels[i]));
    put_le16(out + 36, rec.held);
    std::memcpy(out + 38, rec.counters, BUTTON_COUNT);
    peer_reseal_crc(out, INPUT_PACKET_LEN);
    return INPUT_PACKET_LEN;
}

size_t peer_build_broker_datagram(uint32_t stamp, const InputRecord& rec,
                                  uint8_t out[BROKER_DATAGRAM_LEN]) {
    std::memcpy(out, "PNU\x01", 4);
    put_le32(out + 4, stamp);
    // The inner CRC starts at byte 8, so the stamp can be rewritten without resealing.
    peer_build_input_packet(rec, out + 8);
    return BROKER_DATAGRAM_LEN;
}

bool peer_parse_rc_ack(const uint8_t* buf, size_t len, RcAck* out) {
    // Checking the length first keeps the fixed-offset reads in bounds; the output is written only
    // once every check has passed.
    if (len != RC_ACK_LEN) return false;
    if (std::memcmp(buf, "PNA", 3) != 0 || buf[3] != 1 || buf[4] != 2) return false;
    if (peer_crc16(buf, 12) != le16(buf + 12)) return false;
    out->first = buf[5];
    out->seq = le16(buf + 6);
    out->accepted = le32(buf + 8);
    return true;
}
