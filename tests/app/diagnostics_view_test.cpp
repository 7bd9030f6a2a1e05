#include "app/diagnostics_view.h"
#include "app/screen_layout.h"
#include "emu/emu.h"
#include "pixels.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// The state every case starts from: subscriber open and silent, legacy socket bound, nothing
// received, a 1920x1080 dual-page framebuffer.
struct Diagnostics : ::testing::Test {
    ViewState view;
    SharedInputState shared;
    LegacyLinkState legacy;
    FramePages pages;
    RenderStats stats;
    DiagPage page;
    BitmapFont font;
    std::optional<EmuGoggles> goggles;

    // Also called by a table's cases, each on records and goggles of its own.
    void SetUp() override {
        goggles.emplace();
        view = {};
        view.profile = Profile::Rc;
        view.shared_age_ms = -1;
        view.legacy_age_ms = -1;
        shared = {};
        legacy = {};
        legacy.fd = 5;
        pages = {};
        pages.width = 1920;
        pages.height = 1080;
        pages.scale = 1.5;
        pages.dual = true;
        stats = {};
    }
    DiagSources from() const { return {&shared, &legacy, &pages, &stats}; }
    void compose() { diag_compose(&page, &view, from()); }
    // The line with this 12-character label, or nothing.
    const DiagLine* line(const char* label) const {
        for (int i = 0; i < page.count; ++i)
            if (std::strncmp(page.lines[i].text, label, std::strlen(label)) == 0)
                return &page.lines[i];
        return nullptr;
    }
};

TEST_F(Diagnostics, WholePageInOrder) {
    view.source = Source::LegacyDirect;
    view.legacy_age_ms = 40;
    legacy.accepted = 17;
    std::strcpy(legacy.peer, "127.0.0.2:5000");
    stats.frames = 37;
    stats.max_ms = 12;
    stats.avg_ms = 8;
    compose();
    // One line below the other from the body's top.
    struct Want {
        uint32_t color;
        const char* text;
    } want[] = {
        {COLOR_WHITE, "source      : legacy RC-LINK (direct)"},
        {COLOR_WHITE, "profile     : RC"},
        {COLOR_WHITE, "shared sock : bound ephemeral OK   broker 127.0.0.1:26356"},
        {COLOR_WHITE, "shared in   : never received (subscribe PNSB every 500 ms)"},
        {COLOR_SKY, "bridge      : waiting for the first broker datagram"},
        {COLOR_WHITE, "shared sess : -"},
        {COLOR_WHITE, "shared taps : 0 total this session (per-button: main view)"},
        {COLOR_WHITE, "legacy sock : bound 0.0.0.0:26355 (bind failures 0)"},
        {COLOR_WHITE, "legacy pkt  : accepted 17  rejected 0"},
        {COLOR_WHITE, "legacy in   : fresh, last packet 40 ms ago (2000 ms window)"},
        {COLOR_WHITE, "legacy peer : 127.0.0.2:5000"},
        {COLOR_WHITE, "mirror guard: shared ever usable 0 - loopback copies cannot mask loss"},
        {COLOR_GREY, "arbitration : shared > legacy direct > mirror (until shared works)"},
        {COLOR_SKY,
         "render      : 1920x1080 scale 1.5  dual @1080/@2160  frames 37  max 12 ms avg 8 ms"},
        {COLOR_SKY, "keys        : hold PLAY 3 s = exit   short MIDDLE = this view"},
    };
    ASSERT_EQ(page.count, static_cast<int>(std::size(want)));
    for (int i = 0; i < page.count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page.lines[i].y, BODY_TOP + i * DIAG_LINE_STEP);
        EXPECT_EQ(page.lines[i].color, want[i].color);
        EXPECT_STREQ(page.lines[i].text, want[i].text);
    }
}

TEST_F(Diagnostics, LineVariants) {
    struct Case {
        const char* what;
        std::function<void(Diagnostics*)> set;
        const char* text;
        uint32_t color;
    } cases[] = {
        {"source 0", [](Diagnostics* t) { t->view.source = Source::None; }, "source      : none",
         COLOR_WHITE},
        {"source 3", [](Diagnostics* t) { t->view.source = Source::LegacyMirror; },
         "source      : legacy RC-LINK (local mirror)", COLOR_WHITE},
        {"source 1", [](Diagnostics* t) { t->view.source = Source::Shared; },
         "source      : shared input", COLOR_WHITE},
        {"gamepad", [](Diagnostics* t) { t->view.profile = Profile::Gamepad; },
         "profile     : Gamepad", COLOR_WHITE},
        {"socket failed",
         [](Diagnostics* t) {
             t->shared.open_failed = true;
             t->shared.open_errno = 24;
         },
         "shared sock : OPEN FAILED (errno 24) - shared view disabled", COLOR_WHITE},
        {"never received though live", [](Diagnostics* t) { t->shared.live = true; },
         "shared in   : never received (subscribe PNSB every 500 ms)", COLOR_WHITE},
        {"stale at age 0", [](Diagnostics* t) { t->view.shared_age_ms = 0; },
         "shared in   : stale, last packet 0 ms ago (250 ms window)", COLOR_WHITE},
        {"live",
         [](Diagnostics* t) {
             t->view.shared_age_ms = 420; // the window text is fixed whatever the age
             t->shared.live = true;
         },
         "shared in   : LIVE, last packet 420 ms ago (250 ms window)", COLOR_WHITE},
        {"no heartbeat", [](Diagnostics* t) { t->shared.heartbeat = Heartbeat::None; },
         "bridge      : NO HEARTBEAT (Ravelink not running?)", COLOR_AMBER},
        {"heartbeat",
         [](Diagnostics* t) {
             t->shared.heartbeat = Heartbeat::Live;
             t->shared.age_ms = 30;
             t->shared.heard_age_ms = 30;
             t->view.shared_age_ms = 30;
         },
         "bridge      : heartbeat OK (last datagram 30 ms ago)", COLOR_SKY},
        // The record is 1702 ms old, but the broker re-sent it 120 ms ago and was held back:
        // the line gives the age of what it judged.
        {"heartbeat from a datagram held back",
         [](Diagnostics* t) {
             t->shared.heartbeat = Heartbeat::Present;
             t->shared.age_ms = 1702;
             t->shared.heard_age_ms = 120;
             t->view.shared_age_ms = 1702;
         },
         "bridge      : heartbeat OK (last datagram 120 ms ago)", COLOR_SKY},
        {"session",
         [](Diagnostics* t) {
             t->view.taps_session = 0x1A2B;
             t->shared.seq = 65535;
             t->shared.flags = 0xA3;
             t->shared.blocked = true;
         },
         "shared sess : 0x00001A2B  seq 65535  flags 0xA3  blocked 1", COLOR_WHITE},
        {"no session though seq", [](Diagnostics* t) { t->shared.seq = 9; }, "shared sess : -",
         COLOR_WHITE},
        {"taps wrap",
         [](Diagnostics* t) {
             t->view.taps[0] = 0xFFFFFFFF;
             t->view.taps[15] = 3;
         },
         "shared taps : 2 total this session (per-button: main view)", COLOR_WHITE},
        {"unbound",
         [](Diagnostics* t) {
             t->legacy.fd = -1;
             t->legacy.bind_failures = 3;
         },
         "legacy sock : NOT BOUND (failures 3) - retrying 500 ms", COLOR_WHITE},
        {"counters", [](Diagnostics* t) { t->legacy.rejected = 4294967295u; },
         "legacy pkt  : accepted 0  rejected 4294967295", COLOR_WHITE},
        {"legacy 2000 ms", [](Diagnostics* t) { t->view.legacy_age_ms = 2000; },
         "legacy in   : fresh, last packet 2000 ms ago (2000 ms window)", COLOR_WHITE},
        {"legacy 2001 ms", [](Diagnostics* t) { t->view.legacy_age_ms = 2001; },
         "legacy in   : stale, last packet 2001 ms ago (2000 ms window)", COLOR_WHITE},
        {"legacy -1", [](Diagnostics* t) { t->view.legacy_age_ms = -1; },
         "legacy in   : never received", COLOR_WHITE},
        {"no peer yet", [](Diagnostics*) {}, "legacy peer : -", COLOR_WHITE},
        {"mirror guard", [](Diagnostics* t) { t->view.shared_ever_usable = true; },
         "mirror guard: shared ever usable 1 - loopback copies cannot mask loss", COLOR_WHITE},
        {"single page at 1280x720",
         [](Diagnostics* t) {
             t->pages.width = 1280;
             t->pages.height = 720;
             t->pages.scale = 1.0;
             t->pages.dual = false;
         },
         "render      : 1280x720 scale 1.0  single @1080  frames 0  max -1 ms avg 0 ms", COLOR_SKY},
        // The lines are written without printf, and read as printf would write them: the ends
        // of the ranges, a peer that fills its record with no end, a scale of no whole tenth.
        {"errno at the bottom of its range",
         [](Diagnostics* t) {
             t->shared.open_failed = true;
             t->shared.open_errno = INT32_MIN;
         },
         "shared sock : OPEN FAILED (errno -2147483648) - shared view disabled", COLOR_WHITE},
        {"a session of one digit, no flags",
         [](Diagnostics* t) {
             t->view.taps_session = 0xF;
             t->shared.blocked = false;
         },
         "shared sess : 0x0000000F  seq 0  flags 0x0  blocked 0", COLOR_WHITE},
        {"a peer as long as its record",
         [](Diagnostics* t) { std::memset(t->legacy.peer, '7', sizeof t->legacy.peer); },
         "legacy peer : 7777777777777777777777777777777777777777", COLOR_WHITE},
        {"a scale between tenths, counts at their ends",
         [](Diagnostics* t) {
             t->pages.scale = 1.25;
             t->stats.frames = 4294967295u;
             t->stats.max_ms = INT32_MAX;
             t->stats.avg_ms = INT32_MIN;
         },
         "render      : 1920x1080 scale 1.2  dual @1080/@2160  frames 4294967295  max 2147483647 "
         "ms avg -2147483648 ms",
         COLOR_SKY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetUp();
        k.set(this);
        compose();
        std::string label(k.text, 12);
        const DiagLine* l = line(label.c_str());
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->text, k.text);
        EXPECT_EQ(l->color, k.color);
    }
}

TEST_F(Diagnostics, PositionsFollowSocketAndBindFailures) {
    // Lines counted from the body's top; -1: no such line.
    struct Case {
        bool open_failed;
        int bind_failures;
        int session_row, shared_note_row, legacy_note_row, render_row;
    } cases[] = {
        {false, 0, 5, -1, -1, 13},
        {false, 2, 5, -1, 13, 14},
        {true, 0, 4, 12, -1, 13},
        {true, 2, 4, 12, 13, 14},
    };
    auto y_of = [](int row) { return row < 0 ? -1 : BODY_TOP + row * DIAG_LINE_STEP; };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "open_failed " << k.open_failed << " bind failures " << k.bind_failures);
        SetUp();
        shared.open_failed = k.open_failed;
        shared.heartbeat = k.open_failed ? Heartbeat::OpenFailed : Heartbeat::Present;
        legacy.bind_failures = k.bind_failures;
        compose();
        EXPECT_EQ(line("bridge      :") != nullptr, !k.open_failed);
        EXPECT_EQ(line("shared sess :")->y, y_of(k.session_row));
        EXPECT_EQ(line("arbitration :")->y, y_of(k.session_row + 7));
        const DiagLine* shared_note = line("NOTE: shared socket open failed");
        const DiagLine* legacy_note = line("NOTE: legacy bind failures detected (port busy?)");
        EXPECT_EQ(shared_note ? shared_note->y : -1, y_of(k.shared_note_row));
        EXPECT_EQ(legacy_note ? legacy_note->y : -1, y_of(k.legacy_note_row));
        if (shared_note) {
            EXPECT_STREQ(shared_note->text,
                         "NOTE: shared socket open failed - only legacy RC-LINK is monitored");
            EXPECT_EQ(shared_note->color, COLOR_AMBER);
        }
        if (legacy_note) {
            EXPECT_EQ(legacy_note->color, COLOR_AMBER);
        }
        EXPECT_EQ(line("render      :")->y, y_of(k.render_row));
        EXPECT_EQ(line("keys        :")->y, y_of(k.render_row + 1));
        // Drawing order is top to bottom.
        for (int i = 1; i < page.count; ++i) EXPECT_GT(page.lines[i].y, page.lines[i - 1].y);
    }
}

// Every composed line lands at the content's left edge, size 1, in its colour, at either
// resolution.
TEST_F(Diagnostics, DrawsEachLineWhereComposed) {
    shared.open_failed = true;
    shared.open_errno = 97;
    legacy.bind_failures = 1;
    view.taps_session = 0xDEADBEEF;
    compose();
    for (int width : {1920, 1280}) {
        SCOPED_TRACE(width);
        TestPage out(width);
        canvas_clear(&out.canvas, COLOR_BG);
        draw_diagnostics_view(&out.canvas, &font, &view, from());
        for (int i = 0; i < page.count; ++i)
            EXPECT_TRUE(text_is(out, &font, page.lines[i].text, CONTENT_X, page.lines[i].y, 1,
                                page.lines[i].color, COLOR_BG));
        // Nothing right of the longest line (90 characters of 7 pixels) or below the last line
        // (12 pixels high).
        const int below = page.lines[page.count - 1].y + 12;
        EXPECT_TRUE(rect_is(out, CONTENT_X + 7 * 90, BODY_TOP, RIGHT_EDGE - (CONTENT_X + 7 * 90),
                            below - BODY_TOP, COLOR_BG));
        EXPECT_TRUE(rect_is(out, CONTENT_X, below, RIGHT_EDGE - CONTENT_X,
                            FOOTER_SEPARATOR_Y - below, COLOR_BG));
    }
}

} // namespace
