#pragma once
#include "link/packet.h"
#include "link/rclink.h"
#include "link/shared_input.h"

#include <cstdint>

constexpr int LEGACY_FRESH_MS = 2000;

enum Source : int32_t {
    SOURCE_NONE = 0,
    SOURCE_SHARED = 1,
    SOURCE_LEGACY_DIRECT = 2,
    SOURCE_LEGACY_MIRROR = 3,
};

enum LinkState : int32_t {
    LINK_WAITING = 0,
    LINK_RECEIVING = 1,
    LINK_LOST = 2,
};

constexpr int32_t PROFILE_RC = 1;
constexpr int32_t PROFILE_GAMEPAD = 2;

// The arbitrated input the screens draw. Starts all zero; start-up sets profile and link_state.
struct ViewState {
    int32_t link_state = 0;
    int32_t source = 0;
    int32_t profile = 0;
    int32_t diag_view = 0; // written only by the keys step
    int32_t shared_ever_usable = 0;
    int32_t had_signal = 0;
    int32_t shared_age_ms = 0;
    int32_t legacy_age_ms = 0;
    uint32_t taps_session = 0;
    uint32_t taps[BUTTON_COUNT] = {};
    int32_t channels[CHANNEL_COUNT] = {};
    int32_t axes[AXIS_COUNT] = {};
    int32_t axes_valid = 0;
    uint16_t buttons_held = 0;
    // The legacy sample whose age legacy_age_ms holds, by the receiver's accepted count
    // (arbitration only): a new count starts a new age.
    uint32_t legacy_age_accepted = 0;
};

// Polls the shared input and keeps the taps of its session.
void view_poll_shared(ViewState* v, SharedInputState* shared);
// Chooses the source at now and fills the view from it.
void view_arbitrate(ViewState* v, const SharedInputState* shared, const LegacyLinkState* legacy,
                    int32_t now);
