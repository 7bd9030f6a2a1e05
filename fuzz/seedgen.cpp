// Writes the seed corpora of the fuzz targets from the peer builders: valid datagrams of every
// kind, and one of each way a datagram is refused, so fuzzing starts past the CRC and the
// replay tests cover each check. Usage: fuzz_seedgen <fuzz/corpus folder>
#include "intake_format.h"
#include "link/packet.h"
#include "peers/packets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

static std::string root;

static void write_seed(const char* target, const char* name, const Bytes& b) {
    std::string dir = root + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

static Bytes rc_packet(const RcSample& s) {
    Bytes b(RC_PACKET_LEN);
    peer_build_rc_packet(s, b.data());
    return b;
}

static void fix_crc(Bytes* b, size_t crc_at) {
    peer_reseal_crc(b->data(), crc_at + 2);
}

static RcSample rc_sample(int16_t base, uint16_t seq, uint8_t flags) {
    RcSample s;
    for (int i = 0; i < CHANNEL_COUNT; ++i) s.channels[i] = static_cast<int16_t>(base + 1000 * i);
    s.seq = seq;
    s.flags = flags;
    return s;
}

static void rc_seeds() {
    const char* t = "rc_packet_parse";
    write_seed(t, "valid_centred", rc_packet(rc_sample(-3000, 1, 0)));
    RcSample ends = rc_sample(0, 65535, 0xFF);
    for (int i = 0; i < CHANNEL_COUNT; ++i) ends.channels[i] = (i % 2) ? VALUE_MAX : VALUE_MIN;
    write_seed(t, "valid_extremes", rc_packet(ends));

    Bytes b = rc_packet(rc_sample(0, 7, 0));
    Bytes shorter(b.begin(), b.end() - 1), longer = b;
    longer.push_back(0);
    write_seed(t, "bad_length_25", shorter);
    write_seed(t, "bad_length_27", longer);
    write_seed(t, "bad_length_0", {});
    Bytes magic = b;
    magic[2] = 'X';
    write_seed(t, "bad_magic", magic);
    Bytes version = b;
    version[3] = 2;
    fix_crc(&version, 24);
    write_seed(t, "bad_version", version);
    Bytes type = b;
    type[4] = 2;
    fix_crc(&type, 24);
    write_seed(t, "bad_type", type);
    Bytes crc = b;
    crc[24] ^= 1;
    write_seed(t, "bad_crc", crc);
    Bytes value = b;
    put_le16(value.data() + 8 + 2 * CH_THR, static_cast<uint16_t>(VALUE_MAX + 1));
    fix_crc(&value, 24);
    write_seed(t, "bad_value", value);
}

static InputRecord input_record(uint32_t session, uint16_t seq, uint8_t flags, int16_t base) {
    InputRecord r;
    r.session = session;
    r.seq = seq;
    r.flags = flags;
    r.held = 0x8421;
    for (int i = 0; i < BUTTON_COUNT; ++i) r.counters[i] = static_cast<uint8_t>(250 + i);
    for (int i = 0; i < AXIS_COUNT; ++i) r.axes[i] = static_cast<int16_t>(base - 2000 * i);
    for (int i = 0; i < CHANNEL_COUNT; ++i) r.channels[i] = static_cast<int16_t>(base + 1000 * i);
    return r;
}

static Bytes input_packet(const InputRecord& r) {
    Bytes b(INPUT_PACKET_LEN);
    peer_build_input_packet(r, b.data());
    return b;
}

static void input_seeds() {
    const char* t = "input_packet_parse";
    write_seed(t, "valid_rc", input_packet(input_record(0x1234, 10, 0, -5000)));
    write_seed(t, "valid_gamepad",
               input_packet(input_record(0x1234, 11, INPUT_FLAG_GAMEPAD, 2000)));
    write_seed(t, "blocked_rc", input_packet(input_record(7, 12, INPUT_FLAG_BLOCKED, 100)));
    write_seed(t, "blocked_gamepad", input_packet(input_record(7, 13, 3, -100)));
    InputRecord ends = input_record(0xFFFFFFFF, 65535, 0, 0);
    for (auto& v : ends.axes) v = VALUE_MIN;
    for (auto& v : ends.channels) v = VALUE_MAX;
    write_seed(t, "valid_extremes", input_packet(ends));
    write_seed(t, "bad_flags", input_packet(input_record(9, 1, 4, 0)));
    write_seed(t, "bad_session", input_packet(input_record(0, 1, 0, 0)));
    Bytes value = input_packet(input_record(9, 1, 0, 0));
    put_le16(value.data() + 12, static_cast<uint16_t>(VALUE_MIN - 1));
    fix_crc(&value, 54);
    write_seed(t, "bad_axis", value);
    Bytes crc = input_packet(input_record(9, 1, 0, 0));
    crc[55] ^= 0x80;
    write_seed(t, "bad_crc", crc);
    Bytes shorter = input_packet(input_record(9, 1, 0, 0));
    shorter.pop_back();
    write_seed(t, "bad_length_55", shorter);
}

// Intake scenarios: each is one run of the subscriber from open.
static Bytes broker(uint32_t stamp, const InputRecord& r) {
    Bytes b(BROKER_DATAGRAM_LEN);
    peer_build_broker_datagram(stamp, r, b.data());
    return b;
}

// A broker datagram whose stamp the target sets to now - back.
static void fresh(IntakeWriter* w, const InputRecord& r, uint32_t advance, int16_t back = 5,
                  uint8_t flags = INTAKE_POLL) {
    Bytes b = broker(0, r);
    w->datagram(b.data(), b.size(), advance, flags | INTAKE_STAMP_BACK, back);
}

static void poll_after(IntakeWriter* w, uint32_t advance) {
    w->datagram(nullptr, 0, advance, INTAKE_POLL);
}

static void intake_seeds(const std::string&) {
    const char* t = "shared_intake";
    {
        // A live RC session across the clock's wrap, presses counted, then silence: the
        // record expires at 250 ms and the heartbeat goes at 1000 ms.
        IntakeWriter w(0xFFFFFF00u);
        InputRecord r = input_record(0xC0FFEE, 100, 0, -4000);
        for (int i = 0; i < 20; ++i) {
            r.seq = static_cast<uint16_t>(100 + i);
            r.counters[0] = static_cast<uint8_t>(r.counters[0] + (i % 3 == 0));
            r.channels[1] = static_cast<int16_t>(-9000 + 900 * i);
            fresh(&w, r, 20);
        }
        poll_after(&w, 250);
        poll_after(&w, 1000);
        write_seed(t, "live_rc_then_silence", w.out);
    }
    {
        // A gamepad session: seq wraps 65535 to 0, one packet behind is dropped, counters
        // wrap 250 to 4; then it stops and THR rests at centre.
        IntakeWriter w(0x7FFFFF00u);
        InputRecord r = input_record(42, 65533, INPUT_FLAG_GAMEPAD, 3000);
        const uint16_t seqs[] = {65533, 65534, 65535, 0, 1, 0, 2};
        for (uint16_t q : seqs) {
            r.seq = q;
            fresh(&w, r, 20);
        }
        r.seq = 3;
        r.counters[5] = 4; // from 255: five presses
        fresh(&w, r, 20);
        poll_after(&w, 400);
        write_seed(t, "gamepad_seq_wrap_then_stop", w.out);
    }
    {
        // Blocked records: a blocked packet, the repeat of its seq unblocked (dropped), the
        // next seq live again; then stale (250 ms back) and future stamps.
        IntakeWriter w(100000);
        InputRecord r = input_record(7, 10, 0, 1234);
        fresh(&w, r, 20);
        r.seq = 11;
        r.flags = INPUT_FLAG_BLOCKED;
        fresh(&w, r, 20);
        r.flags = 0;
        fresh(&w, r, 20);
        r.seq = 12;
        fresh(&w, r, 20);
        r.seq = 13;
        fresh(&w, r, 20, 250);
        r.seq = 14;
        fresh(&w, r, 20, -1);
        r.seq = 15;
        fresh(&w, r, 20, 249);
        write_seed(t, "blocked_stale_future", w.out);
    }
    {
        // Session rules: a new session id is taken at once whatever its seq; after 3000 ms
        // without live input a lower seq of the same session restarts it.
        IntakeWriter w(5000);
        InputRecord r = input_record(1, 500, 0, 0);
        fresh(&w, r, 20);
        r.session = 2;
        r.seq = 3;
        fresh(&w, r, 20);
        r.seq = 2;
        fresh(&w, r, 20);
        fresh(&w, r, 3000);
        write_seed(t, "session_restart", w.out);
    }
    {
        // Datagrams the subscriber must filter: wrong port, wrong host, short, long, bad
        // magic, bad packet; then one good one.
        IntakeWriter w(1000);
        InputRecord r = input_record(9, 1, 0, 500);
        Bytes b = broker(0, r);
        w.datagram(b.data(), b.size(), 20, INTAKE_FROM_LOOPBACK_PORT | INTAKE_STAMP_BACK, 5, 0,
                   26357);
        w.datagram(b.data(), b.size(), 20, INTAKE_FROM_OTHER_HOST | INTAKE_STAMP_BACK, 5);
        w.datagram(b.data(), 63, 20, INTAKE_STAMP_BACK, 5);
        Bytes longer = b;
        longer.push_back(0);
        w.datagram(longer.data(), longer.size(), 20, INTAKE_STAMP_BACK, 5);
        Bytes magic = b;
        magic[3] = 2;
        w.datagram(magic.data(), magic.size(), 20, INTAKE_STAMP_BACK, 5);
        Bytes packet = b;
        packet[8 + 5] = 4; // flags out of range, CRC rewritten by the target
        w.datagram(packet.data(), packet.size(), 20, INTAKE_STAMP_BACK | INTAKE_FIX_CRC, 5);
        fresh(&w, r, 20);
        write_seed(t, "filtered", w.out);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz/corpus folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);
    rc_seeds();
    input_seeds();
    intake_seeds(root);
    return 0;
}
