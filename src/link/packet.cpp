#include "link/packet.h"

const char* const CHANNEL_NAMES[CHANNEL_COUNT] = {"AIL", "ELE", "THR", "RUD",
                                                  "SA",  "SB",  "SC",  "SD"};
const char* const BUTTON_NAMES[BUTTON_COUNT] = {"A",  "B",    "X",      "Y",     "L1", "R1",
                                                "L2", "R2",   "SELECT", "START", "L3", "R3",
                                                "UP", "DOWN", "LEFT",   "RIGHT"};

namespace {

// Register value after shifting nibble n, placed in the top four bits, through 0x1021 four times.
constexpr uint16_t CRC_NIBBLE[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

bool in_range(int16_t v) {
    return v >= VALUE_MIN && v <= VALUE_MAX;
}

int16_t le16s(const uint8_t* p) {
    return static_cast<int16_t>(le16(p));
}

} // namespace

uint16_t link_crc16(const uint8_t* data, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        crc = static_cast<uint16_t>(CRC_NIBBLE[(b >> 4) ^ (crc >> 12)] ^ (crc << 4));
        crc = static_cast<uint16_t>(CRC_NIBBLE[(b & 0x0F) ^ (crc >> 12)] ^ (crc << 4));
    }
    return crc;
}

uint16_t link_crc16_bitwise(const uint8_t* data, size_t len) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

PacketCheck rc_packet_parse(const uint8_t* buf, size_t len, RcSample* out) {
    // Length first: every later check reads fixed offsets.
    if (len != RC_PACKET_LEN) return PacketCheck::BadLength;
    if (buf[0] != 'P' || buf[1] != 'N' || buf[2] != 'L') return PacketCheck::BadMagic;
    if (buf[3] != 1) return PacketCheck::BadVersion;
    if (buf[4] != 1) return PacketCheck::BadType;
    if (link_crc16(buf, 24) != le16(buf + 24)) return PacketCheck::BadCrc;
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        if (!in_range(le16s(buf + 8 + 2 * i))) return PacketCheck::BadValue;

    for (int i = 0; i < CHANNEL_COUNT; ++i) out->channels[i] = le16s(buf + 8 + 2 * i);
    out->seq = le16(buf + 6);
    out->flags = buf[5];
    return PacketCheck::Ok;
}

int rc_ack_build(uint16_t seq, uint32_t accepted, int first, uint8_t* out) {
    out[0] = 'P';
    out[1] = 'N';
    out[2] = 'A';
    out[3] = 1;
    out[4] = 2;
    out[5] = first ? 1 : 0;
    put_le16(out + 6, seq);
    put_le32(out + 8, accepted);
    put_le16(out + 12, link_crc16(out, 12));
    return static_cast<int>(RC_ACK_LEN);
}

int input_packet_parse(const uint8_t* buf, size_t len, InputRecord* out) {
    if (len != INPUT_PACKET_LEN) return -1;
    if (buf[0] != 'P' || buf[1] != 'N' || buf[2] != 'I') return -1;
    if (buf[3] != 1 || buf[4] != 1) return -1;
    if (buf[5] > (INPUT_FLAG_BLOCKED | INPUT_FLAG_GAMEPAD)) return -1;
    if (le32(buf + 8) == 0) return -1;
    if (link_crc16_bitwise(buf, 54) != le16(buf + 54)) return -1;
    // Four axes at 12, then eight channels at 20: one run of twelve values.
    for (int i = 0; i < AXIS_COUNT + CHANNEL_COUNT; ++i)
        if (!in_range(le16s(buf + 12 + 2 * i))) return -1;

    out->session = le32(buf + 8);
    out->seq = le16(buf + 6);
    out->held = le16(buf + 36);
    out->flags = buf[5];
    for (int i = 0; i < BUTTON_COUNT; ++i) out->counters[i] = buf[38 + i];
    for (int i = 0; i < AXIS_COUNT; ++i) out->axes[i] = le16s(buf + 12 + 2 * i);
    for (int i = 0; i < CHANNEL_COUNT; ++i) out->channels[i] = le16s(buf + 20 + 2 * i);
    if (out->flags & INPUT_FLAG_BLOCKED) input_record_make_safe(out);
    return 0;
}

void input_safe_values(bool gamepad, int16_t (&axes)[AXIS_COUNT],
                       int16_t (&channels)[CHANNEL_COUNT], uint16_t* held) {
    *held = 0;
    for (int16_t& a : axes) a = 0;
    for (int16_t& c : channels) c = 0;
    // A gamepad has no throttle stick: its neutral is centre, an RC transmitter's is closed.
    if (!gamepad) channels[CH_THR] = VALUE_MIN;
}

void input_record_make_safe(InputRecord* r) {
    input_safe_values((r->flags & INPUT_FLAG_GAMEPAD) != 0, r->axes, r->channels, &r->held);
    r->flags |= INPUT_FLAG_BLOCKED;
}
