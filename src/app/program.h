#pragma once
#include "app/frame.h"
#include "app/keys_step.h"
#include "app/loop_state.h"
#include "device/buzzer.h"
#include "device/instance_lock.h"
#include "device/keys.h"
#include "display/canvas.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "link/arbitration.h"
#include "link/rclink.h"
#include "link/shared_input.h"

// Everything the program keeps, each record at its value at start: one instance per run (static
// in the entry, a local in a test), handed down so that every function is given the records it
// works on.
struct Program {
    InstanceLock lock;
    FramePages pages;
    Canvas canvas;
    BitmapFont font;
    Buzzer buzzer;
    AdcKeys keys;
    ExitGesture gesture;
    LegacyLinkState legacy;
    SharedInputState shared;
    ViewState view;
    // The screen's own choice, toggled by MIDDLE: the diagnostics instead of the monitor view.
    bool diag_view = false;
    // The footer's address: the build's; a test draws with its references' instead.
    const char* web_address = FRAME_WEB_ADDRESS;
    RenderStats stats;
    LoopState loop;
};
