// Fuzz target: the InputPacket carried in a broker datagram.
//
// The verdict must match a reference written here from the packet layout; an accepted packet
// must hold only values within -10000..10000; a blocked one must arrive as a safe record with
// its counters, session and seq untouched; an unblocked one must rebuild byte for byte with
// the feeder's builder.
#include "fuzz_check.h"
#include "link/packet.h"
#include "peers/packets.h"

#include <cstdint>
#include <cstring>

static bool expected_valid(const uint8_t* d, size_t n) {
    if (n != INPUT_PACKET_LEN) return false;
    if (d[0] != 'P' || d[1] != 'N' || d[2] != 'I' || d[3] != 1 || d[4] != 1) return false;
    if (d[5] > 3) return false;
    if (le32(d + 8) == 0) return false;
    if (peer_crc16(d, 54) != le16(d + 54)) return false;
    for (int i = 0; i < AXIS_COUNT + CHANNEL_COUNT; ++i) {
        int16_t v = static_cast<int16_t>(le16(d + 12 + 2 * i));
        if (v < VALUE_MIN || v > VALUE_MAX) return false;
    }
    return true;
}

static bool same_record(const InputRecord& a, const InputRecord& b) {
    return a.session == b.session && a.seq == b.seq && a.held == b.held && a.flags == b.flags &&
           std::memcmp(a.counters, b.counters, sizeof a.counters) == 0 &&
           std::memcmp(a.axes, b.axes, sizeof a.axes) == 0 &&
           std::memcmp(a.channels, b.channels, sizeof a.channels) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputRecord r;
    int result = input_packet_parse(data, size, &r);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK((result == 0) == expected_valid(data, size));
    if (result != 0) return 0;

    for (int16_t v : r.axes) FUZZ_CHECK(v >= VALUE_MIN && v <= VALUE_MAX);
    for (int16_t v : r.channels) FUZZ_CHECK(v >= VALUE_MIN && v <= VALUE_MAX);
    FUZZ_CHECK(r.session == le32(data + 8) && r.session != 0);
    FUZZ_CHECK(r.seq == le16(data + 6));
    FUZZ_CHECK(r.flags == data[5]);
    FUZZ_CHECK(std::memcmp(r.counters, data + 38, BUTTON_COUNT) == 0);

    if (r.flags & INPUT_FLAG_BLOCKED) {
        FUZZ_CHECK(r.held == 0);
        for (int16_t v : r.axes) FUZZ_CHECK(v == 0);
        int16_t thr_safe = (r.flags & INPUT_FLAG_GAMEPAD) ? 0 : VALUE_MIN;
        for (int i = 0; i < CHANNEL_COUNT; ++i)
            FUZZ_CHECK(r.channels[i] == (i == CH_THR ? thr_safe : 0));
        // Making a safe record safe again changes nothing.
        InputRecord again = r;
        input_record_make_safe(&again);
        FUZZ_CHECK(same_record(again, r));
        return 0;
    }
    uint8_t rebuilt[INPUT_PACKET_LEN];
    FUZZ_CHECK(peer_build_input_packet(r, rebuilt) == INPUT_PACKET_LEN);
    FUZZ_CHECK(std::memcmp(rebuilt, data, INPUT_PACKET_LEN) == 0);
    return 0;
}
