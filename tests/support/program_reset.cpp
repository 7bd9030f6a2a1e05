/*
 * Puts the program's global records and the emulated goggles back to their starting state, and
 * closes its sockets between runs. With sockets open, release has to come before reset, which
 * overwrites the records holding their descriptors.
 */
#include "program_reset.h"

#include "app/keys_step.h"
#include "app/monitor.h"
#include "device/buzzer.h"
#include "device/keys.h"
#include "display/canvas.h"
#include "display/framebuffer.h"
#include "emu/emu.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"

#include <csignal>
#include <unistd.h>

void program_reset(int64_t start_ms) {
    emu_reset();
    emu_clock_virtual(start_ms);
    // Takes the current time as origin, so the clock must be set first.
    emu_adc_set_origin_now();
    legacy_link = {};
    shared_input = {};
    view_state = {};
    render_stats = {};
    exit_gesture = {};
    adc_keys = {};
    buzzer = {};
    frame_pages = {};
    main_canvas = {};
}

void program_release() {
    if (legacy_link.fd >= 0) ::close(legacy_link.fd);
    if (shared_input.ctrl.fd >= 0) ::close(shared_input.ctrl.fd);
    legacy_link.fd = -1;
    shared_input.ctrl.fd = -1;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}
