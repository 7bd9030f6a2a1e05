// Property test of both links and the arbitration over random datagram and clock sequences.
//
// The legacy stream goes through the receiver's real socket from a sender "on the network"
// (127.0.0.2) and a local mirror (127.0.0.1); the shared input is handed to the subscriber one
// datagram at a time, as its socket would deliver it. After every pass, whatever the sequence,
// what the screens would show must be honest: values within -10000..10000, a valid link state,
// the right safe throttle, taps that never fall within a session, and nothing shown as live
// that came from a blocked or stale record. The harness keeps its own 64-bit time, so a value
// that only looks fresh because the 32-bit clock came round again is caught too.
#include "emu/emu.h"
#include "link/arbitration.h"
#include "link/packet.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "udp.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

constexpr uint32_t BROKER_ADDR = 0x7F000001;
constexpr int64_t DAY_MS = 24LL * 3600 * 1000;

struct SentShared {
    int64_t sent_at; // harness time, never wraps
    bool blocked;
    bool gamepad;
    InputRecord rec;
};

struct SentLegacy {
    int64_t taken_at;
    bool mirror;
    RcSample sample;
};

struct Seen {
    int sources[4] = {};
    int& of(Source source) { return sources[static_cast<int>(source)]; }
    int lost = 0;
    int quiet_periods = 0;
};

class LinkProperty : public ::testing::TestWithParam<uint32_t> {
  protected:
    EmuGoggles goggles;
    LegacyLinkState legacy_link;
    SharedInputState shared_input;
    ViewState view_state;

    void SetUp() override {
        rng_.seed(GetParam());
        // Start a few minutes short of a wrap of the 32-bit clock: 2^31 for odd seeds, 2^32
        // for even ones.
        t_ = ((GetParam() % 2) ? (int64_t{1} << 31) : (int64_t{1} << 32)) - 5 * 60 * 1000;
        emu_clock_virtual(&goggles, t_);
        ASSERT_EQ(shared_input_open(&shared_input, now_ms()), 0);
        view_state.link_state = LinkState::Waiting;
        view_state.profile = Profile::Rc;
        ASSERT_EQ(rclink_bind(&legacy_link), 0);
        ASSERT_GE(legacy_link.fd, 0);
        ASSERT_TRUE(remote_.ok() && mirror_.ok());
    }

    void TearDown() override {
        if (legacy_link.fd >= 0) close(legacy_link.fd);
        if (shared_input.ctrl.fd >= 0) close(shared_input.ctrl.fd);
    }

    int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return rand(0, 99) < percent; }
    int16_t value() { return static_cast<int16_t>(rand(VALUE_MIN, VALUE_MAX)); }

    void advance(int64_t ms) {
        t_ += ms;
        emu_clock_advance_us(&goggles, ms * 1000);
    }

    void send_shared() {
        InputRecord r;
        if (chance(5)) session_ = static_cast<uint32_t>(rand(1, 3)) * 0x01000001u;
        r.session = chance(2) ? 0 : session_;
        int step = chance(80) ? 1 : rand(-40, 40);
        seq_ = static_cast<uint16_t>(seq_ + step);
        r.seq = seq_;
        if (chance(3)) gamepad_ = !gamepad_;
        r.flags = gamepad_ ? INPUT_FLAG_GAMEPAD : 0;
        if (chance(15)) r.flags |= INPUT_FLAG_BLOCKED;
        if (chance(2)) r.flags = static_cast<uint8_t>(rand(4, 255));
        r.held = static_cast<uint16_t>(rand(0, 0xFFFF));
        for (auto& v : r.axes) v = value();
        for (auto& v : r.channels) v = value();
        if (chance(2)) r.channels[rand(0, CHANNEL_COUNT - 1)] = VALUE_MAX + 1;
        for (int n = 0; n < BUTTON_COUNT; ++n) {
            if (chance(10)) counters_[n] = static_cast<uint8_t>(counters_[n] + rand(0, 140));
            r.counters[n] = counters_[n];
        }

        int back = chance(85) ? rand(0, 60) : chance(50) ? rand(200, 300) : rand(-100, -1);
        uint32_t stamp = static_cast<uint32_t>(now_ms()) - static_cast<uint32_t>(back);
        if (chance(1)) stamp = static_cast<uint32_t>(rng_());
        uint8_t d[BROKER_DATAGRAM_LEN];
        peer_build_broker_datagram(stamp, r, d);
        if (chance(2)) d[rand(0, BROKER_DATAGRAM_LEN - 1)] ^= static_cast<uint8_t>(rand(1, 255));
        size_t len = chance(2) ? static_cast<size_t>(rand(0, 65)) : BROKER_DATAGRAM_LEN;
        uint32_t addr = chance(3) ? 0x7F000002 : BROKER_ADDR;
        uint16_t port = chance(3) ? BROKER_PORT + 1 : BROKER_PORT;

        pel_ctrl_intake(&shared_input.ctrl, d, len, addr, port, now_ms());
        if (sent_shared_.size() > 64) sent_shared_.pop_front();
        sent_shared_.push_back(
            {t_, (r.flags & INPUT_FLAG_BLOCKED) != 0, (r.flags & INPUT_FLAG_GAMEPAD) != 0, r});
    }

    void send_legacy() {
        bool mirror = chance(30);
        RcSample s;
        s.seq = static_cast<uint16_t>(rng_());
        s.flags = static_cast<uint8_t>(rng_());
        for (auto& v : s.channels) v = value();
        uint8_t d[RC_PACKET_LEN + 1] = {};
        peer_build_rc_packet(s, d);
        size_t len = RC_PACKET_LEN;
        // Every damage below makes the packet invalid: any changed byte breaks the CRC.
        int damage = chance(20) ? rand(0, 3) : -1;
        switch (damage) {
        case 0:
            len = RC_PACKET_LEN + 1;
            break;
        case 1:
            len = static_cast<size_t>(rand(0, RC_PACKET_LEN - 1));
            break;
        case 2:
            d[rand(0, RC_PACKET_LEN - 1)] ^= static_cast<uint8_t>(rand(1, 255));
            break;
        case 3:
            put_le16(d + 8 + 2 * rand(0, CHANNEL_COUNT - 1), static_cast<uint16_t>(VALUE_MIN - 1));
            peer_reseal_crc(d, RC_PACKET_LEN);
            break;
        default:
            break;
        }
        bool valid = damage < 0;
        UdpSocket& from = mirror ? mirror_ : remote_;
        ASSERT_TRUE(from.send_to("127.0.0.1", RCLINK_PORT, d, len));
        if (valid) {
            ++legacy_valid_;
            pending_legacy_.push_back({0, mirror, s});
        } else {
            ++legacy_invalid_;
        }
    }

    // One pass of the loop's input half, then the properties.
    void pass() {
        int32_t now = now_ms();
        rclink_receive(&legacy_link, now);
        for (auto& p : pending_legacy_) {
            p.taken_at = t_;
            last_legacy_ = p;
            have_legacy_ = true;
            expect_ack(p);
        }
        pending_legacy_.clear();
        shared_input_poll(&shared_input, now);
        view_arbitrate(&view_state, &shared_input, &legacy_link, now);
        check(now);
    }

    void expect_ack(const SentLegacy& p) {
        UdpSocket& at = p.mirror ? mirror_ : remote_;
        uint8_t buf[64];
        long n = at.recv(buf, sizeof buf, 1000);
        RcAck ack;
        ASSERT_TRUE(n > 0 && peer_parse_rc_ack(buf, static_cast<size_t>(n), &ack));
        ++acks_;
        EXPECT_EQ(ack.seq, p.sample.seq);
        EXPECT_EQ(ack.accepted, acks_);
        EXPECT_EQ(ack.first, acks_ == 1 ? 1 : 0);
    }

    // The datagram the screens show as shared input: an unblocked one, taken less than 250 ms
    // ago in true time, with the shown values.
    const SentShared* shown_shared() const {
        const ViewState& v = view_state;
        for (auto it = sent_shared_.rbegin(); it != sent_shared_.rend(); ++it) {
            const SentShared& d = *it;
            if (d.blocked || t_ - d.sent_at >= SHARED_FRESH_MS) continue;
            bool same = v.buttons_held == d.rec.held;
            for (int i = 0; i < CHANNEL_COUNT; ++i)
                same = same && v.channels[i] == d.rec.channels[i];
            for (int i = 0; i < AXIS_COUNT; ++i) same = same && v.axes[i] == d.rec.axes[i];
            if (same) return &d;
        }
        return nullptr;
    }

    void check(int32_t now) {
        const ViewState& v = view_state;
        SCOPED_TRACE(::testing::Message() << "t=" << t_ << " now=" << now << " step=" << step_);
        ASSERT_GE(v.link_state, LinkState::Waiting);
        ASSERT_LE(v.link_state, LinkState::Lost);
        ASSERT_GE(v.source, Source::None);
        ASSERT_LE(v.source, Source::LegacyMirror);
        for (int32_t c : v.channels) ASSERT_TRUE(c >= VALUE_MIN && c <= VALUE_MAX) << c;
        for (int32_t a : v.axes) ASSERT_TRUE(a >= VALUE_MIN && a <= VALUE_MAX) << a;
        ASSERT_EQ(legacy_link.accepted, legacy_valid_);
        ASSERT_EQ(legacy_link.rejected, legacy_invalid_);

        seen_.of(v.source)++;
        if (v.source != Source::None) had_signal_ = true;
        ASSERT_EQ(v.link_state, v.source != Source::None ? LinkState::Receiving
                                : had_signal_            ? LinkState::Lost
                                                         : LinkState::Waiting);
        switch (v.source) {
        case Source::Shared: {
            const SentShared* d = shown_shared();
            ASSERT_NE(d, nullptr) << "shared input shown live that no fresh unblocked record holds";
            ASSERT_EQ(v.profile, d->gamepad ? Profile::Gamepad : Profile::Rc);
            ASSERT_EQ(v.axes_valid, 1);
            last_live_gamepad_ = d->gamepad;
            shared_was_live_ = true;
            break;
        }
        case Source::LegacyDirect:
        case Source::LegacyMirror:
            ASSERT_TRUE(have_legacy_);
            ASSERT_LE(t_ - last_legacy_.taken_at, LEGACY_FRESH_MS)
                << "legacy sample shown " << (t_ - last_legacy_.taken_at) << " ms after it came";
            ASSERT_EQ(last_legacy_.mirror, v.source == Source::LegacyMirror);
            if (v.source == Source::LegacyMirror) {
                ASSERT_FALSE(shared_was_live_);
            }
            for (int i = 0; i < CHANNEL_COUNT; ++i)
                ASSERT_EQ(v.channels[i], last_legacy_.sample.channels[i]);
            ASSERT_EQ(v.profile, Profile::Rc);
            ASSERT_EQ(v.buttons_held, 0);
            ASSERT_EQ(v.axes_valid, 0);
            break;
        default:
            // Safe values, in the profile of the last live shared record.
            if (v.link_state == LinkState::Lost) seen_.lost++;
            ASSERT_EQ(v.buttons_held, 0);
            for (int i = 0; i < CHANNEL_COUNT; ++i)
                ASSERT_EQ(v.channels[i], i == CH_THR && !last_live_gamepad_ ? VALUE_MIN : 0) << i;
            for (int32_t a : v.axes) ASSERT_EQ(a, 0);
            break;
        }

        if (v.taps_session == taps_session_) {
            for (int n = 0; n < BUTTON_COUNT; ++n) ASSERT_GE(v.taps[n], taps_[n]) << n;
        }
        taps_session_ = v.taps_session;
        std::memcpy(taps_, v.taps, sizeof taps_);
    }

    std::mt19937 rng_;
    int64_t t_ = 0;
    int step_ = 0;
    UdpSocket remote_{"127.0.0.2", 0};
    UdpSocket mirror_{"127.0.0.1", 0};

    uint32_t session_ = 0x01000001;
    uint16_t seq_ = 0;
    bool gamepad_ = false;
    uint8_t counters_[BUTTON_COUNT] = {};
    std::deque<SentShared> sent_shared_;

    std::vector<SentLegacy> pending_legacy_;
    SentLegacy last_legacy_{};
    bool have_legacy_ = false;
    uint32_t legacy_valid_ = 0, legacy_invalid_ = 0, acks_ = 0;

    bool had_signal_ = false;
    bool shared_was_live_ = false;
    bool last_live_gamepad_ = false;
    uint32_t taps_session_ = 0;
    uint32_t taps_[BUTTON_COUNT] = {};
    Seen seen_;
};

TEST_P(LinkProperty, ScreensShowOnlyWhatIsThere) {
    // Bursts of one link, the other or both, with gaps that cross every freshness limit, and
    // now and then a quiet period of days driven pass by pass at a coarse step, as a loop
    // whose links fell silent would see it.
    int shared_rate = 0, legacy_rate = 0;
    for (step_ = 0; step_ < 6000 && !HasFatalFailure(); ++step_) {
        if (step_ % 200 == 0) {
            shared_rate = rand(0, 3) * 30;
            legacy_rate = rand(0, 3) * 30;
        }
        if (chance(1)) {
            int64_t quiet = rand(1, 30) * DAY_MS;
            for (int64_t q = 0; q < quiet && !HasFatalFailure(); q += 6 * 3600 * 1000) {
                advance(6 * 3600 * 1000);
                pass();
            }
            seen_.quiet_periods++;
            continue;
        }
        advance(chance(90) ? rand(0, 40) : chance(70) ? rand(200, 600) : rand(1000, 3500));
        if (chance(shared_rate)) send_shared();
        if (chance(legacy_rate)) send_legacy();
        if (chance(legacy_rate / 3)) send_legacy();
        pass();
    }
    // The sequence must have reached every state, or the checks above proved little.
    EXPECT_GT(seen_.of(Source::Shared), 50);
    EXPECT_GT(seen_.of(Source::LegacyDirect), 50);
    EXPECT_GT(seen_.of(Source::LegacyMirror) + seen_.lost, 50);
    EXPECT_GT(seen_.quiet_periods, 5);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LinkProperty, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// A legacy sample's age is a 32-bit difference: left alone for 2^31 ms (24.8 days) it reads
// negative, and a negative age is what a packet taken during the pass looks like. The loop runs
// on through such a silence, so the arbitration sees every age on the way.
TEST(LegacyAcrossLongSilence, OldSampleNeverComesBack) {
    EmuGoggles goggles;
    LegacyLinkState legacy_link;
    SharedInputState shared_input;
    ViewState view_state;
    view_state.profile = Profile::Rc;
    shared_input.open_failed = true;
    legacy_link.has_sample = true;
    legacy_link.accepted = 1;
    legacy_link.sample.channels[0] = 1234;
    legacy_link.last_packet_ms = 1000;

    view_arbitrate(&view_state, &shared_input, &legacy_link, 1000 + LEGACY_FRESH_MS);
    EXPECT_EQ(view_state.source, Source::LegacyDirect);
    int64_t hour = 3600 * 1000;
    for (int64_t age = LEGACY_FRESH_MS + 1; age < 60 * DAY_MS; age += hour) {
        view_arbitrate(&view_state, &shared_input, &legacy_link,
                       static_cast<int32_t>(static_cast<uint32_t>(1000 + age)));
        ASSERT_EQ(view_state.source, Source::None) << "sample " << age << " ms old shown";
        ASSERT_EQ(view_state.link_state, LinkState::Lost);
    }
    // Exactly 2^32 ms later the clock reads what it read when the sample came.
    view_arbitrate(&view_state, &shared_input, &legacy_link, 1000);
    EXPECT_EQ(view_state.source, Source::None);

    // The next packet is fresh again, whatever the clock reads.
    legacy_link.accepted = 2;
    legacy_link.last_packet_ms = -5;
    view_arbitrate(&view_state, &shared_input, &legacy_link, -5);
    EXPECT_EQ(view_state.source, Source::LegacyDirect);
    view_arbitrate(&view_state, &shared_input, &legacy_link,
                   -6); // taken just after the pass read its clock
    EXPECT_EQ(view_state.source, Source::LegacyDirect);
}

} // namespace
