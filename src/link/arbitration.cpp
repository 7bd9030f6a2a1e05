#include "link/arbitration.h"

#include "os/clock.h"

namespace {

// The presses of the shared input's latest poll into the session's taps, once per poll however
// often the view is arbitrated after it.
void take_shared_poll(ViewState& v, const SharedInputState& s) {
    if (s.polls == v.taps_polls) return;
    v.taps_polls = s.polls;
    // A new session's first presses arrive in the very poll that reveals it: reset first.
    if (s.session != v.taps_session) {
        v.taps_session = s.session;
        for (uint32_t& t : v.taps) t = 0;
    }
    for (int n = 0; n < BUTTON_COUNT; ++n) v.taps[n] += s.presses[n];
    if (s.live) v.shared_ever_usable = true;
}

Source choose_source(const ViewState& v, const SharedInputState& s, const LegacyLinkState& l,
                     bool legacy_fresh, Profile& profile) {
    if (s.live) {
        profile = s.gamepad ? Profile::Gamepad : Profile::Rc;
        return Source::Shared;
    }
    if (legacy_fresh && !l.peer_is_loopback) {
        profile = Profile::Rc;
        return Source::LegacyDirect;
    }
    // Once the shared input has worked, a loopback copy of it must not hide its loss.
    if (legacy_fresh && l.peer_is_loopback && !v.shared_ever_usable) {
        profile = Profile::Rc;
        return Source::LegacyMirror;
    }
    return Source::None;
}

void fill_values(ViewState& v, const SharedInputState& s, const LegacyLinkState& l) {
    switch (v.source) {
    case Source::Shared:
        for (int i = 0; i < CHANNEL_COUNT; ++i) v.channels[i] = s.channels[i];
        for (int i = 0; i < AXIS_COUNT; ++i) v.axes[i] = s.axes[i];
        v.axes_valid = true;
        v.buttons_held = s.held;
        break;
    case Source::LegacyDirect:
    case Source::LegacyMirror:
        for (int i = 0; i < CHANNEL_COUNT; ++i) v.channels[i] = l.sample.channels[i];
        v.axes_valid = false;
        v.buttons_held = 0;
        break;
    default:
        // Not live, the shared input holds safe values in the last live record's profile.
        for (int i = 0; i < CHANNEL_COUNT; ++i) v.channels[i] = s.channels[i];
        for (int i = 0; i < AXIS_COUNT; ++i) v.axes[i] = s.axes[i];
        v.axes_valid = s.age_ms >= 0;
        v.buttons_held = 0;
        break;
    }
}

} // namespace

void view_arbitrate(ViewState* view, const SharedInputState* shared, const LegacyLinkState* legacy,
                    int32_t now) {
    ViewState& v = *view;
    const LegacyLinkState& l = *legacy;
    take_shared_poll(v, *shared);
    // has_sample alone says whether there is a sample: after the clock wraps, last_packet_ms
    // reads 0 or negative for whole days.
    bool legacy_known = l.has_sample;
    int32_t legacy_age = -1;
    if (legacy_known) {
        // A packet taken after now was read is 0 ms old; one left alone for weeks stays old
        // until the receiver accepts another, however its 32-bit difference wraps.
        int32_t before = v.legacy_age_accepted == l.accepted ? v.legacy_age_ms : 0;
        legacy_age = ms_age(now, l.last_packet_ms, before);
        v.legacy_age_accepted = l.accepted;
    }
    bool legacy_fresh = legacy_known && legacy_age <= LEGACY_FRESH_MS;

    v.source = choose_source(v, *shared, l, legacy_fresh, v.profile);
    v.shared_age_ms = shared->age_ms;
    v.legacy_age_ms = legacy_age;
    if (v.source != Source::None) {
        v.link_state = LinkState::Receiving;
        v.had_signal = true;
    } else {
        v.link_state = v.had_signal ? LinkState::Lost : LinkState::Waiting;
    }
    fill_values(v, *shared, l);
}
