// Fuzz target: the shared-input subscriber taking a sequence of datagrams, with the clock
// moving between them, then polls that expire, derive what the screens read and arbitrate.
//
// Each input is one whole run from the subscriber's start, with records and a clock of its own,
// and the sequence of datagrams inside the input is what explores the session, sequence,
// freshness and press rules. A state carried over between inputs would reach deeper by accident,
// but a fault found that way would not reproduce from its input alone.
//
// The subscriber here has no socket (shared_input_start): every datagram is handed in as if
// received, and a poll subscribes to nothing and reads nothing, so an input costs no system call
// and the whole run stays in this process's memory. The receive loop itself is the tests' to
// prove, over real sockets with the broker.
//
// After every datagram and every poll the invariants that keep the screens honest must hold:
// values within -10000..10000; nothing live from a blocked or stale record; presses only
// between live records; heartbeat, live and the shown values consistent; taps never falling
// within a session. Input format: intake_format.h.
#include "fuzz_check.h"
#include "intake_format.h"
#include "link/arbitration.h"
#include "link/packet.h"
#include "link/rclink.h"
#include "link/shared_input.h"
#include "os/clock.h"
#include "peers/packets.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t BROKER_ADDR = 0x7F000001;

bool in_range(int32_t v) {
    return v >= VALUE_MIN && v <= VALUE_MAX;
}

bool is_safe(const InputRecord& r) {
    if (!(r.flags & INPUT_FLAG_BLOCKED) || r.held != 0) return false;
    for (int16_t v : r.axes)
        if (v != 0) return false;
    int16_t thr = (r.flags & INPUT_FLAG_GAMEPAD) ? 0 : VALUE_MIN;
    for (int i = 0; i < CHANNEL_COUNT; ++i)
        if (r.channels[i] != (i == CH_THR ? thr : 0)) return false;
    return true;
}

bool same_record(const InputRecord& a, const InputRecord& b) {
    return a.session == b.session && a.seq == b.seq && a.held == b.held && a.flags == b.flags &&
           std::memcmp(a.counters, b.counters, sizeof a.counters) == 0 &&
           std::memcmp(a.axes, b.axes, sizeof a.axes) == 0 &&
           std::memcmp(a.channels, b.channels, sizeof a.channels) == 0;
}

void check_handle(const PelCtrl& h) {
    for (int16_t v : h.record.axes) FUZZ_CHECK(in_range(v));
    for (int16_t v : h.record.channels) FUZZ_CHECK(in_range(v));
    FUZZ_CHECK(!(h.live && h.record_blocked));
    // Before the first record the handle holds a safe record without calling it blocked.
    if (h.have_record) FUZZ_CHECK(h.record_blocked == ((h.record.flags & INPUT_FLAG_BLOCKED) != 0));
    if (h.record_blocked || !h.have_record) FUZZ_CHECK(is_safe(h.record));
    if (h.have_record) FUZZ_CHECK(h.record.session != 0);
    if (!h.have_record) FUZZ_CHECK(!h.live && h.record.session == 0);
}

// The records one input runs on, made fresh for it, and its clock: milliseconds that never wrap,
// read by the program as wrapping 32-bit milliseconds.
struct Run {
    int64_t clock_ms = 0;
    SharedInputState shared;
    ViewState view;
    LegacyLinkState legacy;

    int32_t now() const { return static_cast<int32_t>(static_cast<uint32_t>(clock_ms)); }
    void poll() {
        shared_input_poll(&shared, now());
        view_arbitrate(&view, &shared, &legacy, now());
    }
};

struct Harness {
    bool last_live_gamepad = false; // gamepad flag of the last record a poll found live
    bool ever_live = false;
    uint32_t taps_session = 0;
    uint32_t taps[BUTTON_COUNT] = {};
};

void check_poll(const Run& run, Harness* hs) {
    const SharedInputState& s = run.shared;
    const PelCtrl& h = s.ctrl;
    const ViewState& v = run.view;
    int32_t now = run.now();

    FUZZ_CHECK(s.heartbeat == Heartbeat::None || s.heartbeat == Heartbeat::Present ||
               s.heartbeat == Heartbeat::Live);
    FUZZ_CHECK((s.heartbeat == Heartbeat::Live) == s.live);
    if (!h.have_record) FUZZ_CHECK(s.age_ms == -1);
    if (s.live) {
        // Live means an unblocked record whose stamp lies less than 250 ms back, now.
        FUZZ_CHECK(h.live && !h.record_blocked);
        int32_t age = ms_since(now, h.last_live_ms);
        FUZZ_CHECK(age >= 0 && age < SHARED_FRESH_MS);
        FUZZ_CHECK(s.gamepad == ((h.record.flags & INPUT_FLAG_GAMEPAD) != 0));
        FUZZ_CHECK(s.held == h.record.held);
        FUZZ_CHECK(std::memcmp(s.channels, h.record.channels, sizeof s.channels) == 0);
        FUZZ_CHECK(std::memcmp(s.axes, h.record.axes, sizeof s.axes) == 0);
        hs->last_live_gamepad = s.gamepad;
        hs->ever_live = true;
    } else {
        FUZZ_CHECK(!h.live);
        FUZZ_CHECK(s.gamepad == hs->last_live_gamepad);
        FUZZ_CHECK(v.profile == (hs->ever_live && s.gamepad ? Profile::Gamepad : Profile::Rc));
        FUZZ_CHECK(s.held == 0);
        for (int16_t a : s.axes) FUZZ_CHECK(a == 0);
        for (int i = 0; i < CHANNEL_COUNT; ++i)
            FUZZ_CHECK(s.channels[i] == (i == CH_THR && !s.gamepad ? VALUE_MIN : 0));
    }

    // Arbitration: without a legacy sample only the shared input or nothing can be shown.
    FUZZ_CHECK(v.link_state == LinkState::Waiting || v.link_state == LinkState::Receiving ||
               v.link_state == LinkState::Lost);
    FUZZ_CHECK(v.source == (s.live ? Source::Shared : Source::None));
    FUZZ_CHECK(v.link_state == (s.live          ? LinkState::Receiving
                                : hs->ever_live ? LinkState::Lost
                                                : LinkState::Waiting));
    FUZZ_CHECK(v.shared_ever_usable == hs->ever_live);
    for (int32_t c : v.channels) FUZZ_CHECK(in_range(c));
    for (int32_t a : v.axes) FUZZ_CHECK(in_range(a));
    if (v.source == Source::Shared) {
        FUZZ_CHECK(v.profile == (s.gamepad ? Profile::Gamepad : Profile::Rc));
        for (int i = 0; i < CHANNEL_COUNT; ++i) FUZZ_CHECK(v.channels[i] == h.record.channels[i]);
        FUZZ_CHECK(v.buttons_held == h.record.held);
    } else {
        FUZZ_CHECK(v.buttons_held == 0);
        for (int i = 0; i < CHANNEL_COUNT; ++i)
            FUZZ_CHECK(v.channels[i] == (i == CH_THR && !hs->last_live_gamepad ? VALUE_MIN : 0));
        for (int32_t a : v.axes) FUZZ_CHECK(a == 0);
    }
    // Taps only grow within a session, and only by presses counted between live records.
    if (v.taps_session == hs->taps_session) {
        for (int n = 0; n < BUTTON_COUNT; ++n) FUZZ_CHECK(v.taps[n] >= hs->taps[n]);
    } else {
        FUZZ_CHECK(v.taps_session == h.record.session);
    }
    hs->taps_session = v.taps_session;
    std::memcpy(hs->taps, v.taps, sizeof hs->taps);
}

void take_datagram(Run* run, const IntakeStep& st) {
    PelCtrl& h = run->shared.ctrl;
    int32_t now = run->now();
    uint8_t buf[INTAKE_MAX_DATAGRAM];
    std::memcpy(buf, st.bytes, st.len);
    if (st.stamp_back && st.len >= 8)
        put_le32(buf + 4, static_cast<uint32_t>(now) - static_cast<uint32_t>(st.back_ms));
    if (st.fix_crc && st.len >= BROKER_DATAGRAM_LEN) peer_reseal_crc(buf + 8, INPUT_PACKET_LEN);

    const PelCtrl before = h;
    PelIntake r = pel_ctrl_intake(&h, buf, st.len, st.addr, st.port, now);
    FUZZ_CHECK(r == PelIntake::Filtered || r == PelIntake::Dropped || r == PelIntake::Committed);

    InputRecord parsed;
    bool valid = st.addr == BROKER_ADDR && st.port == BROKER_PORT &&
                 st.len == BROKER_DATAGRAM_LEN && std::memcmp(buf, "PNU\x01", 4) == 0 &&
                 input_packet_parse(buf + 8, INPUT_PACKET_LEN, &parsed) == 0;
    FUZZ_CHECK(valid == (r != PelIntake::Filtered));

    if (r != PelIntake::Committed) {
        // A datagram that is not taken leaves no trace.
        FUZZ_CHECK(same_record(h.record, before.record));
        FUZZ_CHECK(h.live == before.live && h.record_blocked == before.record_blocked);
        FUZZ_CHECK(h.have_record == before.have_record && h.last_live_ms == before.last_live_ms);
        FUZZ_CHECK(std::memcmp(h.presses, before.presses, sizeof h.presses) == 0);
    } else {
        uint32_t stamp = le32(buf + 4);
        bool stale = static_cast<uint32_t>(now) - stamp >= static_cast<uint32_t>(SHARED_FRESH_MS);
        bool blocked = (parsed.flags & INPUT_FLAG_BLOCKED) != 0;
        if (stale) input_record_make_safe(&parsed);
        FUZZ_CHECK(same_record(h.record, parsed));
        // Nothing live from a blocked record, nor from one that arrived stale.
        FUZZ_CHECK(h.live == !(blocked || stale));
        for (int n = 0; n < BUTTON_COUNT; ++n) {
            // The presses of one poll add up in 16 bits and may wrap between polls.
            uint16_t step = static_cast<uint16_t>(h.presses[n] - before.presses[n]);
            if (!before.live || blocked || stale) FUZZ_CHECK(step == 0);
            FUZZ_CHECK(step <= 127);
        }
    }
    check_handle(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IntakeReader in(data, size);
    Run run;
    run.clock_ms = in.start_ms();
    shared_input_start(&run.shared, run.now());
    run.view.link_state = LinkState::Waiting;
    run.view.profile = Profile::Rc;
    check_handle(run.shared.ctrl);

    Harness hs;
    while (in.more()) {
        IntakeStep st = in.next();
        run.clock_ms += st.advance_ms;
        take_datagram(&run, st);
        if (st.poll) {
            run.poll();
            check_poll(run, &hs);
        }
    }
    run.poll();
    check_poll(run, &hs);
    return 0;
}
