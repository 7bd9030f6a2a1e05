#include "peers/packets.h"

#include <cstring>

size_t peer_build_rc_packet(const RcSample&, uint8_t out[RC_PACKET_LEN]) {
    std::memset(out, 0, RC_PACKET_LEN);
    return RC_PACKET_LEN;
}
size_t peer_build_input_packet(const InputRecord&, uint8_t out[INPUT_PACKET_LEN]) {
    std::memset(out, 0, INPUT_PACKET_LEN);
    return INPUT_PACKET_LEN;
}
size_t peer_build_broker_datagram(uint32_t, const InputRecord&, uint8_t out[BROKER_DATAGRAM_LEN]) {
    std::memset(out, 0, BROKER_DATAGRAM_LEN);
    return BROKER_DATAGRAM_LEN;
}
bool peer_parse_rc_ack(const uint8_t*, size_t, RcAck*) { return false; }
