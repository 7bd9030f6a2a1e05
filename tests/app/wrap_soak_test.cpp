// Soak across the wraps of the 32-bit millisecond clock, on the virtual clock.
//
// now_ms turns negative 2^31 ms (24.8 days) after boot and comes back to 0 after 2^32 ms
// (49.7 days). The soak runs the real loop from a few minutes before the first of these points
// through the third (2^32 + 2^31), about 50 days, with traffic on both links through real
// sockets (a broker stand-in on 127.0.0.1:26356, a legacy sender on 127.0.0.2), key presses
// from the ADC script, and view toggles. Around each wrap point it runs pass by pass; between
// them it jumps the clock an hour at a time and runs a short burst after each jump. The program
// only reads the clock, so a jump is what a loop stalled for an hour would see.
//
// Checked all along: every timer keeps its period (frames 100 ms, statistics 5000 ms, the
// subscription 500 ms) and fires at once after a jump; the links expire on time across each
// wrap (shared input at 250 ms, legacy at 2000 ms, heartbeat at 1000 ms); a PLAY hold survives
// the wrap and its release silences the tone; MIDDLE toggles the view once per press; the ack
// and tap counters add up; no descriptor and no memory is gained. The run ends with an exit
// hold straddling the last wrap point.
//
// PELIAN_LONG=1 widens each pass-by-pass window from one minute to ten and jumps ten
// minutes at a time instead of an hour.
#include "app/monitor.h"
#include "device_log.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "test_program.h"
#include "udp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int64_t WRAP1 = int64_t{1} << 31;           // now_ms turns negative
constexpr int64_t WRAP2 = int64_t{1} << 32;           // now_ms is back at 0
constexpr int64_t WRAP3 = (int64_t{1} << 32) + WRAP1; // negative again
constexpr int64_t PASS_SLACK_MS = 40; // a pass is 20 ms plus two 9 ms key settling waits
// A press shows a pass late: the converter answers the first read of the pass that first
// converts it with its previous conversion.
constexpr int64_t PRESS_LAG_MS = 20;

bool soak_long() {
    const char* v = std::getenv("PELIAN_LONG");
    return v && *v && std::strcmp(v, "0") != 0;
}

// The process's resident memory, less any that is writable and executable at once: the program
// makes none, but qemu's translated code is such memory, and under qemu /proc/self is qemu's
// process, whose translation buffer grows in large pages as later parts of the run are first
// translated.
long resident_kb() {
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return -1;
    char line[512];
    long kb = 0, rss = 0;
    bool jit = false;
    while (std::fgets(line, sizeof line, f)) {
        char range[64] = "", perms[8] = "";
        if (std::sscanf(line, "%63s %7s", range, perms) == 2 && std::strchr(range, '-')) {
            jit = std::strchr(perms, 'w') && std::strchr(perms, 'x');
        } else if (std::sscanf(line, "Rss: %ld kB", &rss) == 1 && !jit) {
            kb += rss;
        }
    }
    std::fclose(f);
    return kb;
}

int open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1; // the folder's own descriptor
}

int64_t t_ms(const EmuGoggles& goggles) {
    return emu_clock_us(goggles) / 1000;
}

// A key span in absolute virtual time.
void key_span(EmuGoggles* goggles, int64_t from, int64_t to, uint32_t raw) {
    ASSERT_TRUE(emu_adc_add_span(&goggles->adc, from - goggles->adc.origin_ms,
                                 to - goggles->adc.origin_ms, raw));
}

// Timer periods as seen from outside: the time of each event, checked against the previous.
struct Period {
    const char* name;
    int64_t period;
    int64_t last = -1; // -1: unknown (start, or after a jump of the clock)
    int count = 0;

    void event(int64_t t) {
        if (last >= 0) {
            EXPECT_GE(t - last, period) << name << " early at " << t;
            EXPECT_LT(t - last, period + PASS_SLACK_MS) << name << " late at " << t;
        }
        last = t;
        ++count;
    }
};

struct Soak : ::testing::Test {
    std::optional<TestProgram> run;
    Program* p = nullptr;
    UdpSocket broker{"127.0.0.1", BROKER_PORT};
    UdpSocket sender{"127.0.0.2", 0};
    uint16_t subscriber_port = 0;

    Period frames{"frame", FRAME_PERIOD_MS};
    Period stats{"statistics", STATS_PERIOD_MS};
    Period subscribes{"subscription", SHARED_SUBSCRIBE_MS};
    int requests_seen = 0; // "PNSB" datagrams the broker stand-in received

    // Traffic switches.
    bool broker_on = false;
    bool legacy_on = false;

    // What the last pass said; only the run's last hold may make it stop.
    PassOutcome outcome = PassOutcome::GoOn;
    bool exit_expected = false;

    // Broker stand-in.
    uint32_t session = 0x5A000000;
    uint16_t seq = 0;
    uint8_t counter = 0;        // press counter of button 0, as the feeder keeps it
    uint32_t taps_expected = 0; // presses between two live records of this session
    int64_t last_stamp_t = -1;  // harness time of the last broker datagram's stamp

    // Legacy sender.
    uint16_t legacy_seq = 0;
    uint32_t legacy_valid = 0, legacy_invalid = 0, acks = 0;
    int64_t last_legacy_t = -1;

    void SetUp() override { ASSERT_TRUE(broker.ok() && sender.ok()); }

    void start(int64_t start_ms, bool small) {
        run.emplace(start_ms);
        p = &*run;
        if (small) emu_fb_set_size(&run->goggles.fb, 1280, 720);
        ASSERT_EQ(monitor_start(p), 0);
    }

    void feed() {
        uint32_t now = static_cast<uint32_t>(emu_now_ms(run->goggles));
        if (broker_on && subscriber_port != 0) {
            InputRecord r;
            r.session = session;
            r.seq = seq++;
            uint8_t pressed = seq % 7 == 0 ? 1 : 0;
            counter = static_cast<uint8_t>(counter + pressed);
            // Presses count only from a record that follows a live one: after a gap of 250 ms
            // or more the previous record has expired.
            if (last_stamp_t >= 0 && t_ms(run->goggles) - last_stamp_t < SHARED_FRESH_MS)
                taps_expected += pressed;
            r.counters[0] = counter;
            r.flags = INPUT_FLAG_GAMEPAD;
            r.held = 0x0001;
            for (int i = 0; i < AXIS_COUNT; ++i) r.axes[i] = static_cast<int16_t>(1000 * (i + 1));
            for (int i = 0; i < CHANNEL_COUNT; ++i)
                r.channels[i] = static_cast<int16_t>(-2000 * (i % 5));
            uint8_t d[BROKER_DATAGRAM_LEN];
            peer_build_broker_datagram(now, r, d);
            ASSERT_TRUE(broker.send_to("127.0.0.1", subscriber_port, d, sizeof d));
            last_stamp_t = t_ms(run->goggles);
        }
        if (legacy_on) {
            RcSample s;
            s.seq = legacy_seq++;
            for (int i = 0; i < CHANNEL_COUNT; ++i)
                s.channels[i] = static_cast<int16_t>(9000 - 1000 * i);
            uint8_t d[RC_PACKET_LEN];
            peer_build_rc_packet(s, d);
            if (s.seq % 16 == 0) {
                d[24] ^= 0xFF; // a damaged one now and then: rejected, not acked
                ++legacy_invalid;
            } else {
                ++legacy_valid;
            }
            ASSERT_TRUE(sender.send_to("127.0.0.1", RCLINK_PORT, d, sizeof d));
        }
    }

    void drain_peers(int64_t pass_t) {
        uint8_t buf[128];
        UdpFrom from;
        long n;
        while ((n = broker.recv(buf, sizeof buf, 0, &from)) >= 0) {
            ASSERT_EQ(n, 4);
            ASSERT_EQ(std::memcmp(buf, "PNSB", 4), 0);
            subscriber_port = from.port;
            ++requests_seen;
        }
        while ((n = sender.recv(buf, sizeof buf, 0)) >= 0) {
            RcAck ack;
            ASSERT_TRUE(peer_parse_rc_ack(buf, static_cast<size_t>(n), &ack));
            ++acks;
            EXPECT_EQ(ack.accepted, acks);
            EXPECT_EQ(ack.first, acks == 1 ? 1 : 0);
            last_legacy_t = pass_t;
        }
    }

    // One pass of the real loop with traffic, then what it must have done.
    void pass() {
        int64_t t = t_ms(run->goggles);
        int32_t now = emu_now_ms(run->goggles);
        feed();
        if (HasFatalFailure()) return;
        LoopState before = p->loop;
        int32_t next_subscribe = p->shared.ctrl.next_subscribe_ms;
        // The request may go out in the pass's second poll, whose clock reading is later when
        // a key's settling wait came first: take the subscriber's own time of sending.
        auto subscribed = [&] {
            int32_t sent = p->shared.ctrl.next_subscribe_ms;
            if (sent != next_subscribe)
                subscribes.event(t + ms_since(sent, now) - SHARED_SUBSCRIBE_MS);
        };
        outcome = loop_pass(p, now);
        if (outcome != PassOutcome::GoOn) {
            // The exit pass had taken, acked and subscribed before its keys step.
            subscribed();
            drain_peers(t);
            if (!exit_expected) FAIL() << "the loop stopped at " << t;
            return;
        }
        if (p->loop.last_frame_ms != before.last_frame_ms) {
            EXPECT_EQ(p->loop.last_frame_ms, now);
            frames.event(t);
        }
        if (p->loop.window_start_ms != before.window_start_ms) stats.event(t);
        subscribed();
        drain_peers(t);
        check_view(t);
    }

    void check_view(int64_t t) {
        const ViewState& v = p->view;
        ASSERT_GE(v.link_state, LinkState::Waiting);
        ASSERT_LE(v.link_state, LinkState::Lost);
        for (int32_t c : v.channels) ASSERT_TRUE(c >= VALUE_MIN && c <= VALUE_MAX);
        for (int32_t a : v.axes) ASSERT_TRUE(a >= VALUE_MIN && a <= VALUE_MAX);
        // Whatever the clock reads, a source is shown only while its input is fresh.
        if (v.source == Source::Shared) {
            ASSERT_LT(t - last_stamp_t, SHARED_FRESH_MS) << t;
        }
        if (v.source == Source::LegacyDirect) {
            ASSERT_LE(t - last_legacy_t, LEGACY_FRESH_MS) << t;
        }
        ASSERT_NE(v.source, Source::LegacyMirror);
    }

    void run_until(int64_t end) {
        while (t_ms(run->goggles) < end && !HasFatalFailure() && outcome == PassOutcome::GoOn)
            pass();
    }

    // The clock jumps; the first pass after it must fire every timer at once.
    void jump_to(int64_t t) {
        emu_clock_advance_us(&run->goggles, (t - t_ms(run->goggles)) * 1000);
        frames.last = stats.last = subscribes.last = -1;
        int f = frames.count, s = stats.count, p = subscribes.count;
        pass();
        EXPECT_EQ(frames.count, f + 1) << "no frame right after a jump to " << t;
        EXPECT_EQ(stats.count, s + 1) << "no statistics right after a jump to " << t;
        EXPECT_EQ(subscribes.count, p + 1) << "no subscription right after a jump to " << t;
    }

    // Pass by pass around the wrap point w: the links stop just before it and expire on time
    // on the far side, a PLAY hold spans it and is released, MIDDLE toggles the view once,
    // then the links come back. Without legacy, the legacy sender stays silent throughout.
    // With exit_hold, a last hold ends the program.
    void wrap_window(int64_t w, int64_t half, bool legacy, bool exit_hold) {
        SCOPED_TRACE(::testing::Message() << "around " << w);
        broker_on = true;
        legacy_on = legacy;
        key_span(&run->goggles, w - 1500, w + 1000, EMU_ADC_RAW_PLAY);
        key_span(&run->goggles, w + 1500, w + 1560, EMU_ADC_RAW_MIDDLE);
        if (exit_hold) key_span(&run->goggles, w + 3000, w + 60000, EMU_ADC_RAW_PLAY);
        run_until(w - 3000);
        ASSERT_EQ(p->view.source, Source::Shared);
        ASSERT_EQ(p->view.profile, Profile::Gamepad);
        ASSERT_EQ(p->shared.heartbeat, Heartbeat::Live);
        bool diag = p->diag_view;

        // The last legacy packet 1000 ms before the wrap point, the last broker datagram
        // 100 ms before it: each must expire on the far side at its own limit.
        run_until(w - 1000);
        legacy_on = false;
        pass();
        int64_t legacy_stopped = last_legacy_t;
        if (!legacy) {
            EXPECT_LT(legacy_stopped, w - 2 * LEGACY_FRESH_MS);
            EXPECT_NE(p->view.source, Source::LegacyDirect);
        }
        run_until(w - 100);
        broker_on = false;
        pass();
        int64_t stopped = last_stamp_t;
        EXPECT_TRUE(p->gesture.holding);
        while (p->view.source == Source::Shared && !HasFatalFailure()) pass();
        int64_t gone =
            t_ms(run->goggles) - stopped; // the pass that saw it gone began up to 40 ms ago
        EXPECT_GE(gone, SHARED_FRESH_MS);
        EXPECT_LT(gone, SHARED_FRESH_MS + 2 * PASS_SLACK_MS);
        EXPECT_GT(t_ms(run->goggles), w);
        EXPECT_EQ(p->view.source, legacy ? Source::LegacyDirect : Source::None);
        EXPECT_EQ(p->view.taps_session, session);
        EXPECT_EQ(p->view.taps[0], taps_expected);
        EXPECT_EQ(p->shared.heartbeat, Heartbeat::Present);

        if (legacy) {
            while (p->view.source != Source::None && !HasFatalFailure()) pass();
            int64_t lost = t_ms(run->goggles) - legacy_stopped;
            EXPECT_GT(lost, LEGACY_FRESH_MS);
            EXPECT_LE(lost, LEGACY_FRESH_MS + 2 * PASS_SLACK_MS);
        } else {
            run_until(w + 1000 + PASS_SLACK_MS);
        }
        EXPECT_EQ(p->view.link_state, LinkState::Lost);
        // The profile of the last source is kept (the legacy link's, or the gamepad's when
        // the shared input was the last); the safe values are those of the last live shared
        // record, a gamepad's, whose throttle rests at centre.
        EXPECT_EQ(p->view.profile, legacy ? Profile::Rc : Profile::Gamepad);
        EXPECT_EQ(p->view.channels[CH_THR], 0);
        EXPECT_EQ(p->view.buttons_held, 0);
        EXPECT_EQ(p->shared.heartbeat, Heartbeat::None);

        // The hold began before the wrap point and PLAY comes up 1000 ms after it: the tone
        // stops on the first sample taken more than 250 ms after the last PLAY sample, and
        // nothing ends the program.
        EXPECT_TRUE(p->gesture.holding);
        EXPECT_EQ(emu_pwm_state(run->goggles.pwm_model, run->goggles.pwm).enable, 1u);
        int32_t gap = 0;
        while (p->gesture.holding && t_ms(run->goggles) < w + 2000 && !HasFatalFailure()) {
            gap = ms_since(emu_now_ms(run->goggles), p->gesture.last_seen_ms);
            pass();
        }
        EXPECT_GT(gap, RELEASE_TIMEOUT_MS);
        EXPECT_LE(gap, RELEASE_TIMEOUT_MS + 20);
        EXPECT_FALSE(p->gesture.holding);
        EXPECT_EQ(emu_pwm_state(run->goggles.pwm_model, run->goggles.pwm).enable, 0u);
        EXPECT_EQ(p->buzzer.freq_hz, 0u);
        run_until(w + 2000);
        EXPECT_NE(p->diag_view, diag); // one toggle for one press

        // Both links back: a new broker session (its taps restart), then the legacy stream.
        session += 1;
        taps_expected = 0;
        broker_on = true;
        run_until(w + 2500);
        EXPECT_EQ(p->view.source, Source::Shared);
        EXPECT_EQ(p->view.taps_session, session);
        legacy_on = legacy;
        if (exit_hold) {
            exit_expected = true;
            run_until(w + 60000);
            if (outcome == PassOutcome::ExitHold)
                exited(w + 3000);
            else
                ADD_FAILURE() << "the exit hold did not end the program";
            return;
        }
        run_until(w + half);
        EXPECT_NE(p->diag_view, diag);
        EXPECT_EQ(p->view.taps[0], taps_expected);
    }

    // The exit hold's pass said stop: the orderly exit follows, as in monitor_main.
    void exited(int64_t hold_from) {
        orderly_stop(p);
        EXPECT_GE(t_ms(run->goggles) - hold_from, EXIT_HOLD_MS);
        // The final beep's 100 ms, then at most one pass late, after a press seen a pass late.
        EXPECT_LE(t_ms(run->goggles) - hold_from,
                  EXIT_HOLD_MS + 100 + PASS_SLACK_MS + PRESS_LAG_MS);
        EXPECT_EQ(run->goggles.fb_model.stats.yoffset, 0);
        EXPECT_TRUE(emu_fb_gui_page_intact(run->goggles.fb_model));
        EmuPwmState pwm = emu_pwm_state(run->goggles.pwm_model, run->goggles.pwm);
        EXPECT_EQ(pwm.enable, 0u);
        EXPECT_EQ(pwm.duty_ns, 0u);
        uint64_t total = emu_pwm_write_total(run->goggles.pwm_model);
        ASSERT_GE(total, 2u);
        EXPECT_EQ(pwm_writes_since(run->goggles, total - 2),
                  (std::vector<std::string>{"duty_cycle 0", "enable 0"}));
    }
};

TEST_F(Soak, FiftyDaysAcrossThreeWrapPoints) {
    const bool long_run = soak_long();
    const int64_t half = long_run ? 10 * 60 * 1000 : 60 * 1000;
    const int64_t hop = long_run ? 10 * 60 * 1000 : 6 * 60 * 60 * 1000;
    const int64_t burst = 300; // pass by pass after each hop

    // Frames are the cost of a pass; the short run draws them at the smaller size.
    start(WRAP1 - half, !long_run);
    ASSERT_EQ(p->view.link_state, LinkState::Waiting);
    pass();
    ASSERT_GE(p->legacy.fd, 0);
    int fds = open_descriptors();
    long rss_kb = -1;
    int hops = 0;

    // The legacy sender falls silent for 26 days, from three days before the second wrap
    // point: its last sample must not come back when its age wraps 24.8 days later.
    const int64_t day = 24LL * 3600 * 1000;
    auto legacy_silent = [&](int64_t t) { return t >= WRAP2 - 3 * day && t < WRAP3 - 2 * day; };

    const int64_t wraps[] = {WRAP1, WRAP2, WRAP3};
    for (int i = 0; i < 3 && !HasFatalFailure(); ++i) {
        int64_t w = wraps[i];
        if (i > 0) {
            // Hours at a time to the next window, a burst of passes after each hop with the
            // links going on and off.
            while (t_ms(run->goggles) + hop + burst < w - half && !HasFatalFailure()) {
                jump_to(t_ms(run->goggles) + hop);
                ++hops;
                broker_on = hops % 3 != 0;
                legacy_on = hops % 4 != 0 && !legacy_silent(t_ms(run->goggles));
                run_until(t_ms(run->goggles) + burst);
            }
            jump_to(w - half);
        }
        wrap_window(w, half, !legacy_silent(w), i == 2);
        if (i == 0) rss_kb = resident_kb(); // the first window has touched everything once
    }
    if (HasFatalFailure()) return;

    EXPECT_GT(t_ms(run->goggles) - (WRAP1 - half), 49LL * 24 * 3600 * 1000) << "not 50 days";
    EXPECT_EQ(open_descriptors(), fds);
    long grown = resident_kb() - rss_kb;
    EXPECT_LT(grown, 1024) << "resident memory grew by " << grown << " kB";

    // Counters: every valid legacy packet accepted and acked, every damaged one rejected.
    EXPECT_EQ(p->legacy.accepted, legacy_valid);
    EXPECT_EQ(p->legacy.rejected, legacy_invalid);
    EXPECT_EQ(acks, legacy_valid);
    EXPECT_EQ(p->legacy.bind_failures, 0);
    EXPECT_GE(p->stats.max_ms, 0);
    EXPECT_LT(p->stats.max_ms, 100);
    EXPECT_LE(p->stats.frames, 50u);

    EXPECT_EQ(requests_seen, subscribes.count);
    EXPECT_GT(frames.count, 3000);
    EXPECT_GT(hops, 0);
    std::printf("soak: %lld virtual days, %d frames, %d reports, %d subscriptions, %d hops, "
                "%u legacy packets\n",
                static_cast<long long>((t_ms(run->goggles) - (WRAP1 - half)) / (24 * 3600 * 1000)),
                frames.count, stats.count, subscribes.count, hops, legacy_valid);
}

// While the legacy port is held by another socket, the loop retries every 500 ms, on both
// sides of a wrap point, and binds within one period once the port comes free.
struct WrapPoint : ::testing::TestWithParam<int64_t> {};

TEST_P(WrapPoint, BindRetryKeepsItsPeriodAcrossTheWrap) {
    int64_t w = GetParam();
    TestProgram p(w - 3000);
    {
        UdpSocket holder("0.0.0.0", RCLINK_PORT);
        ASSERT_TRUE(holder.ok());
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(monitor_start(&p), 0);
        Period retries{"bind retry", RCLINK_REBIND_MS};
        while (t_ms(p.goggles) < w + 3000) {
            int64_t t = t_ms(p.goggles);
            int failures = p.legacy.bind_failures;
            loop_pass(&p, now_ms());
            if (p.legacy.bind_failures != failures) retries.event(t);
            ASSERT_LT(p.legacy.fd, 0);
        }
        EXPECT_EQ(retries.count, 12);
        holder.close();
        for (int i = 0; i < 30 && p.legacy.fd < 0; ++i) loop_pass(&p, now_ms());
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_GE(p.legacy.fd, 0);
        EXPECT_NE(err.find("rclink: bound 0.0.0.0:26355 (bind retries: 12)"), std::string::npos)
            << err;
    }
}

// PLAY held from 1500 ms before a wrap point ends the program 3000 ms after the first PLAY
// sample, on the far side: buzzer silent, the goggles' page back on screen.
TEST_P(WrapPoint, ExitHoldAcrossTheWrap) {
    int64_t w = GetParam();
    TestProgram p(w - 5000);
    key_span(&p.goggles, w - 1500, w + 10000, EMU_ADC_RAW_PLAY);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(monitor_start(&p), 0);
    PassOutcome outcome = PassOutcome::GoOn;
    for (int i = 0; i < 1000 && outcome == PassOutcome::GoOn; ++i)
        outcome = loop_pass(&p, now_ms());
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(outcome, PassOutcome::ExitHold);
    orderly_stop(&p);                                     // what monitor_main does next
    int64_t hold_ms = t_ms(p.goggles) - 100 - (w - 1500); // less the final beep
    EXPECT_GE(hold_ms, EXIT_HOLD_MS);
    EXPECT_LT(hold_ms, EXIT_HOLD_MS + PASS_SLACK_MS + PRESS_LAG_MS);
    EXPECT_EQ(p.goggles.fb_model.stats.yoffset, 0);
    EXPECT_TRUE(emu_fb_gui_page_intact(p.goggles.fb_model));
    uint64_t total = emu_pwm_write_total(p.goggles.pwm_model);
    EXPECT_EQ(pwm_writes_since(p.goggles, total - 2),
              (std::vector<std::string>{"duty_cycle 0", "enable 0"}));
}

INSTANTIATE_TEST_SUITE_P(Points, WrapPoint, ::testing::Values(WRAP1, WRAP2, WRAP3));

} // namespace
