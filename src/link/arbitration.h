#pragma once
#include "link/packet.h"
#include "link/rclink.h"
#include "link/shared_input.h"

#include <cstdint>

constexpr int LEGACY_FRESH_MS = 2000;

// Where the input the screens show comes from; the diagnostics view names each.
enum class Source : int32_t {
    None = 0,
    Shared = 1,
    LegacyDirect = 2, // a fresh legacy sample from a sender other than 127.0.0.1
    LegacyMirror = 3, // from 127.0.0.1, while the shared input has never been live
};

// The banner: "Waiting for controller", "Receiving ..." or "Controller signal lost".
enum class LinkState : int32_t {
    Waiting = 0,
    Receiving = 1,
    Lost = 2,
};

// The monitor view's layout: channel bars or sticks and buttons.
enum class Profile : int32_t {
    Rc = 1,
    Gamepad = 2,
};

// The arbitrated input the screens draw, waiting in the RC profile until a source qualifies.
struct ViewState {
    LinkState link_state = LinkState::Waiting;
    Source source = Source::None;
    Profile profile = Profile::Rc;
    bool shared_ever_usable = false;
    bool had_signal = false;
    int32_t shared_age_ms = 0;
    int32_t legacy_age_ms = 0;
    uint32_t taps_session = 0;
    uint32_t taps[BUTTON_COUNT] = {};
    int32_t channels[CHANNEL_COUNT] = {};
    int32_t axes[AXIS_COUNT] = {};
    bool axes_valid = false;
    uint16_t buttons_held = 0;
    // The legacy sample whose age legacy_age_ms holds, by the receiver's accepted count
    // (arbitration only): a new count starts a new age.
    uint32_t legacy_age_accepted = 0;
    // The shared input's poll whose presses the taps hold (arbitration only).
    uint32_t taps_polls = 0;
};

// Keeps the taps of the shared input's session from its latest poll (shared_input_poll, which
// the loop calls with rclink_receive before the keys), then chooses the source at now and fills
// the view from it.
void view_arbitrate(ViewState* v, const SharedInputState* shared, const LegacyLinkState* legacy,
                    int32_t now);
