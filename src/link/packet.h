#pragma once
#include "os/bytes.h"

#include <cstddef>
#include <cstdint>

// Datagrams of the two input links. Fields are packed byte by byte, little-endian; each format
// carrying a CRC has it in its last two bytes, over all bytes before it.

constexpr int CHANNEL_COUNT = 8;
constexpr int AXIS_COUNT = 4; // LX, LY, RX, RY
constexpr int BUTTON_COUNT = 16;
// Channel i and button n (bit n of a button mask) by name, in the packets' order.
extern const char* const CHANNEL_NAMES[CHANNEL_COUNT];
extern const char* const BUTTON_NAMES[BUTTON_COUNT];
constexpr int CH_THR = 2; // the one channel whose safe value may be throttle closed
constexpr int16_t VALUE_MIN = -10000;
constexpr int16_t VALUE_MAX = 10000;

constexpr size_t RC_PACKET_LEN = 26;
constexpr size_t RC_ACK_LEN = 14;
constexpr size_t INPUT_PACKET_LEN = 56;
constexpr size_t BROKER_DATAGRAM_LEN = 64;
constexpr size_t SUBSCRIBE_REQUEST_LEN = 4;

constexpr uint8_t INPUT_FLAG_BLOCKED = 0x01;
constexpr uint8_t INPUT_FLAG_GAMEPAD = 0x02;

// Check codes of rc_packet_parse, in the order the checks are made.
enum class PacketCheck : int {
    Ok = 0,
    BadLength = 1,
    BadMagic = 2,
    BadVersion = 3,
    BadType = 4,
    BadCrc = 5,
    BadValue = 6,
};

struct RcSample {
    int16_t channels[CHANNEL_COUNT] = {};
    uint16_t seq = 0;
    uint8_t flags = 0;
};

struct InputRecord {
    uint32_t session = 0;
    uint16_t seq = 0;
    uint16_t held = 0;
    uint8_t flags = 0;
    uint8_t counters[BUTTON_COUNT] = {};
    int16_t axes[AXIS_COUNT] = {};
    int16_t channels[CHANNEL_COUNT] = {};
};

// CRC-16/CCITT-FALSE. The nibble-table form serves the legacy formats, the bit-by-bit form the
// shared-input packet; both give the same result.
uint16_t link_crc16(const uint8_t* data, size_t len);
uint16_t link_crc16_bitwise(const uint8_t* data, size_t len);

PacketCheck rc_packet_parse(const uint8_t* buf, size_t len, RcSample* out);
int rc_ack_build(uint16_t seq, uint32_t accepted, int first, uint8_t* out);
int input_packet_parse(const uint8_t* buf, size_t len, InputRecord* out);
// The safe values, wherever input is not live: nothing held, every axis and channel centred but
// THR, which is closed unless the input is a gamepad's.
void input_safe_values(bool gamepad, int16_t (&axes)[AXIS_COUNT],
                       int16_t (&channels)[CHANNEL_COUNT], uint16_t* held);
// The record's values made safe, in its own profile, and the record marked blocked.
void input_record_make_safe(InputRecord* r);
