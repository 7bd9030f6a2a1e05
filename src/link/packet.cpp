#include "link/packet.h"

uint16_t link_crc16(const uint8_t*, size_t) { return 0xFFFF; }
uint16_t link_crc16_bitwise(const uint8_t*, size_t) { return 0xFFFF; }
int rc_packet_parse(const uint8_t*, size_t, RcSample*) { return PACKET_BAD_LENGTH; }
int rc_ack_build(uint16_t, uint32_t, int, uint8_t*) { return 14; }
int input_packet_parse(const uint8_t*, size_t, InputRecord*) { return -1; }
void input_record_make_safe(InputRecord*) {}
