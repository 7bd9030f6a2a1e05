#pragma once
// The other side of each link: builders for the datagrams the program receives and a parser
// for the ack it sends, for tests, the peer tools and fuzzing. The program itself never builds
// these, so they live outside src/.
#include "link/packet.h"

#include <cstddef>
#include <cstdint>

// A complete, valid RcLinkPacket (26 bytes) carrying the sample's channels, seq and flags.
size_t peer_build_rc_packet(const RcSample& sample, uint8_t out[RC_PACKET_LEN]);

// A complete InputPacket (56 bytes) from a record: magic, version, type, then the record's
// fields as given (no checks, so tests can build invalid ones), then the CRC.
size_t peer_build_input_packet(const InputRecord& rec, uint8_t out[INPUT_PACKET_LEN]);

// A BrokerDatagram (64 bytes): "PNU" 0x01, the stamp, then the InputPacket of the record.
size_t peer_build_broker_datagram(uint32_t stamp, const InputRecord& rec,
                                  uint8_t out[BROKER_DATAGRAM_LEN]);

struct RcAck {
    uint8_t first = 0;
    uint16_t seq = 0;
    uint32_t accepted = 0;
};

// True when buf is exactly one valid RcLinkAck (length, magic, version, type, CRC).
bool peer_parse_rc_ack(const uint8_t* buf, size_t len, RcAck* out);

// CRC-16/CCITT-FALSE written independently of the program's routines (bit-serial, from the
// polynomial), for builders and as a reference in tests.
uint16_t peer_crc16(const uint8_t* data, size_t len);

// Rewrites the last two bytes of buf as the CRC of the bytes before them: after a test has
// changed a field, this makes the CRC right again so only that field is wrong. For a
// BrokerDatagram pass the carried packet (buf + 8, INPUT_PACKET_LEN).
void peer_reseal_crc(uint8_t* buf, size_t len);
