#include "app/frame.h"
#include "app/screen_layout.h"
#include "emu/emu.h"
#include "pelian/version.h"
#include "pixels.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// What a frame is drawn from, as at start: fresh for every case.
struct FrameRecords {
    ViewState view;
    bool diag_view = false;
    SharedInputState shared;
    LegacyLinkState legacy;
    FramePages pages;
    RenderStats stats;
    const char* web_address = FRAME_WEB_ADDRESS;

    FrameRecords() {
        view.channels[CH_THR] = -10000;
        view.shared_age_ms = -1; // what the first arbitration finds
        view.legacy_age_ms = -1;
    }
};

struct Frame : ::testing::TestWithParam<int> {
    TestPage page{GetParam()};
    BitmapFont font;
    FrameRecords r;
    std::optional<EmuGoggles> goggles;

    // Also called by a table's cases, each on records and goggles of its own.
    void SetUp() override {
        goggles.emplace();
        r = FrameRecords{};
    }
    void render() {
        render_frame(&page.canvas, &font, &r.view, r.diag_view,
                     {&r.shared, &r.legacy, &r.pages, &r.stats}, r.web_address);
    }
    int w() const { return page.canvas.width; }
    int h() const { return page.canvas.height; }

    // Outside the border only the background; beyond the visible page (at 1280x720) nothing.
    ::testing::AssertionResult nothing_outside_border() const {
        int x0 = page.dev(BORDER_X), x1 = page.dev(BORDER_X + BORDER_W);
        int y0 = page.dev(BORDER_Y), y1 = page.dev(BORDER_Y + BORDER_H);
        for (int row = 0; row < PAGE_ROWS; ++row)
            for (int col = 0; col < PAGE_STRIDE; ++col) {
                bool visible = col < w() && row < h();
                bool outside = col < x0 || col >= x1 || row < y0 || row >= y1;
                uint32_t want = !visible  ? PAGE_UNTOUCHED
                                : outside ? COLOR_BG
                                          : page.device(col, row);
                if (page.device(col, row) != want)
                    return ::testing::AssertionFailure()
                           << "device pixel (" << col << ", " << row << ") is " << std::hex
                           << page.device(col, row) << ", want " << want;
            }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(Frame, ChromeAtStart) {
    render();
    // The border: whole device pixels, one and a half times as many at 1920x1080.
    const int thick = GetParam() == 1920 ? BORDER_THICK * 3 / 2 : BORDER_THICK;
    const int right = BORDER_X + BORDER_W - BORDER_THICK;
    const int bottom = BORDER_Y + BORDER_H - BORDER_THICK;
    for (int i = 0; i < thick; ++i) {
        EXPECT_EQ(page.device(500, page.dev(BORDER_Y) + i), COLOR_CYAN);
        EXPECT_EQ(page.device(page.dev(BORDER_X) + i, 300), COLOR_CYAN);
        EXPECT_EQ(page.device(page.dev(right) + i, 300), COLOR_CYAN);
        EXPECT_EQ(page.device(500, page.dev(bottom) + i), COLOR_CYAN);
    }
    EXPECT_EQ(page.device(500, page.dev(BORDER_Y) + thick), COLOR_BG);
    EXPECT_EQ(page.device(page.dev(BORDER_X) + thick, 300), COLOR_BG);
    EXPECT_TRUE(rect_is(page, BORDER_X, BORDER_Y, BORDER_W, BORDER_THICK, COLOR_CYAN));
    EXPECT_TRUE(rect_is(page, right, BORDER_Y, BORDER_THICK, BORDER_H, COLOR_CYAN));
    EXPECT_TRUE(rect_is(page, BORDER_X, bottom, BORDER_W, BORDER_THICK, COLOR_CYAN));
    EXPECT_TRUE(rect_is(page, BORDER_X, BORDER_Y, BORDER_THICK, BORDER_H, COLOR_CYAN));
    // Separators span the content, from its left edge to the right edge.
    for (int y : {HEADER_SEPARATOR_Y, FOOTER_SEPARATOR_Y}) {
        EXPECT_TRUE(rect_is(page, CONTENT_X, y, RIGHT_EDGE - CONTENT_X, SEPARATOR_H, COLOR_GREY));
        EXPECT_EQ(page.at(CONTENT_X - 1, y), COLOR_BG);
        EXPECT_EQ(page.at(RIGHT_EDGE, y), COLOR_BG);
        EXPECT_EQ(page.at(600, y - 1), COLOR_BG);
        EXPECT_EQ(page.at(600, y + SEPARATOR_H), COLOR_BG);
    }
    const BitmapFont* f = &font;
    EXPECT_TRUE(
        text_is(page, f, "PELIAN  INPUT MONITOR", CONTENT_X, TITLE_Y, 2, COLOR_WHITE, COLOR_BG));
    // Right-aligned, 7 pixels a character, whatever the version.
    const char* version = "v" PELIAN_VERSION "  display only";
    const int version_x = RIGHT_EDGE - 7 * static_cast<int>(std::strlen(version));
    EXPECT_TRUE(text_is(page, f, version, version_x, VERSION_Y, 1, COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(
        text_is(page, f, "Waiting for controller", CONTENT_X, BANNER_Y, 2, COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(text_is(page, f, FRAME_WEB_ADDRESS, CONTENT_X, FOOTER_Y, 1, COLOR_GREY, COLOR_BG));
    const char* hint = "hold PLAY 3 s = exit   MIDDLE = view";
    const int hint_x = RIGHT_EDGE - 7 * static_cast<int>(std::strlen(hint));
    EXPECT_TRUE(text_is(page, f, hint, hint_x, FOOTER_Y, 1, COLOR_AMBER, COLOR_BG));
}

// The footer draws the address it is handed, not the build's: the reference screens hold in a
// build given any other, and nothing else on the frame moves with it.
TEST_P(Frame, FooterShowsTheAddressItIsGiven) {
    render();
    const std::vector<uint32_t> with_build = page.words;
    r.web_address = "bench-7.example.org/pelian";
    render();
    EXPECT_TRUE(text_is(page, &font, r.web_address, CONTENT_X, FOOTER_Y, 1, COLOR_GREY, COLOR_BG));
    const int footer_top = page.dev(FOOTER_Y), footer_bottom = page.dev(FOOTER_Y + 12);
    const std::vector<uint32_t> with_given = page.words;
    ASSERT_EQ(with_build.size(), with_given.size());
    for (size_t i = 0; i < with_given.size(); ++i) {
        const int y = static_cast<int>(i / PAGE_STRIDE);
        if (y >= footer_top && y < footer_bottom) continue;
        ASSERT_EQ(with_given[i], with_build[i]) << "a pixel outside the footer line, row " << y;
    }
}

TEST_P(Frame, BannerByLinkStateThenProfile) {
    struct Case {
        LinkState state;
        Profile profile;
        const char* text;
        uint32_t color;
    } cases[] = {
        {LinkState::Waiting, Profile::Rc, "Waiting for controller", COLOR_GREY},
        {LinkState::Waiting, Profile::Gamepad, "Waiting for controller", COLOR_GREY},
        {LinkState::Receiving, Profile::Rc, "Receiving RC", COLOR_GREEN},
        {LinkState::Receiving, Profile::Gamepad, "Receiving Gamepad", COLOR_GREEN},
        {LinkState::Lost, Profile::Rc, "Controller signal lost", COLOR_RED},
        {LinkState::Lost, Profile::Gamepad, "Controller signal lost", COLOR_RED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(k.state) << " profile "
                                        << static_cast<int>(k.profile));
        r.view.link_state = k.state;
        r.view.profile = k.profile;
        render();
        EXPECT_TRUE(text_is(page, &font, k.text, CONTENT_X, BANNER_Y, 2, k.color, COLOR_BG));
        int end = CONTENT_X + 13 * static_cast<int>(std::strlen(k.text));
        EXPECT_TRUE(rect_is(page, end, BANNER_Y, RIGHT_EDGE - end, 22, COLOR_BG)); // nothing after
    }
}

TEST_P(Frame, DiagnosticsSwapTitleAndBodyOnly) {
    r.view.link_state = LinkState::Lost;
    render();
    std::vector<uint32_t> monitor = page.words;
    r.diag_view = true;
    render();
    EXPECT_TRUE(
        text_is(page, &font, "PELIAN  DIAGNOSTICS", CONTENT_X, TITLE_Y, 2, COLOR_WHITE, COLOR_BG));
    // Title box of the longer title, 21 characters of 13 by 22 pixels; the body lies between
    // the separators.
    int tx1 = page.dev(CONTENT_X + 13 * 21), ty0 = page.dev(TITLE_Y), ty1 = page.dev(TITLE_Y + 22);
    int by0 = page.dev(HEADER_SEPARATOR_Y + SEPARATOR_H), by1 = page.dev(FOOTER_SEPARATOR_Y);
    int differing = 0;
    for (int row = 0; row < h(); ++row)
        for (int col = 0; col < w(); ++col) {
            bool title = row >= ty0 && row < ty1 && col < tx1;
            bool body = row >= by0 && row < by1;
            if (page.device(col, row) != monitor[row * PAGE_STRIDE + col]) {
                ASSERT_TRUE(title || body) << "device pixel (" << col << ", " << row << ")";
                differing++;
            }
        }
    EXPECT_GT(differing, 0);
}

// Whatever a screen shows, nothing is drawn outside its border, and nothing beyond the visible
// page at 1280x720.
TEST_P(Frame, WholeScreensStayInsideTheBorder) {
    struct Case {
        const char* name;
        void (*set)(FrameRecords& r);
    } cases[] = {
        {"waiting", [](FrameRecords&) {}},
        {"rc",
         [](FrameRecords& r) {
             r.view.link_state = LinkState::Receiving;
             r.view.source = Source::LegacyDirect;
             const int32_t ch[CHANNEL_COUNT] = {2500, -10000, 4000, -7321, 10000, 0, -1, 134};
             std::memcpy(r.view.channels, ch, sizeof ch);
             r.view.taps[0] = 3;
         }},
        {"gamepad",
         [](FrameRecords& r) {
             r.view.link_state = LinkState::Receiving;
             r.view.profile = Profile::Gamepad;
             r.view.source = Source::Shared;
             r.view.axes_valid = true;
             const int32_t ax[AXIS_COUNT] = {10000, 10000, -3000, 6000};
             std::memcpy(r.view.axes, ax, sizeof ax);
             r.view.buttons_held = (1u << 0) | (1u << 9) | (1u << 13);
             r.view.taps[0] = 3;
             r.view.taps[1] = 12;
             r.view.taps[9] = 4294967295u;
         }},
        {"lost",
         [](FrameRecords& r) {
             r.view.link_state = LinkState::Lost;
             r.view.profile = Profile::Gamepad;
             r.view.axes_valid = true;
             r.view.channels[CH_THR] = 0;
             r.view.taps[4] = 7;
         }},
        {"diag_open_bound",
         [](FrameRecords& r) {
             r.diag_view = true;
             r.view.link_state = LinkState::Receiving;
             r.view.source = Source::Shared;
             r.view.profile = Profile::Gamepad;
             r.view.shared_ever_usable = true;
             r.view.shared_age_ms = 14;
             r.view.legacy_age_ms = 2650;
             r.view.taps_session = 0x1A2B;
             r.view.taps[0] = 3;
             r.shared.live = true;
             r.shared.heartbeat = Heartbeat::Live;
             r.shared.age_ms = 14;
             r.shared.seq = 4711;
             r.shared.flags = INPUT_FLAG_GAMEPAD;
             r.legacy.fd = 5;
             r.legacy.accepted = 812;
             r.legacy.rejected = 3;
             std::strcpy(r.legacy.peer, "192.168.1.20:5000");
             r.stats = {12, 37, 8};
         }},
        {"diag_open_bindfail",
         [](FrameRecords& r) {
             r.diag_view = true;
             r.legacy.bind_failures = 4;
             r.shared.heartbeat = Heartbeat::None;
         }},
        {"diag_failed_bound",
         [](FrameRecords& r) {
             r.diag_view = true;
             r.view.link_state = LinkState::Receiving;
             r.view.source = Source::LegacyMirror;
             r.view.legacy_age_ms = 40;
             r.shared.open_failed = true;
             r.shared.open_errno = 24;
             r.shared.heartbeat = Heartbeat::OpenFailed;
             r.legacy.fd = 5;
             r.legacy.accepted = 1;
             std::strcpy(r.legacy.peer, "127.0.0.1:40123");
         }},
        {"diag_failed_bindfail",
         [](FrameRecords& r) {
             r.diag_view = true;
             r.shared.open_failed = true;
             r.shared.open_errno = 24;
             r.shared.heartbeat = Heartbeat::OpenFailed;
             r.legacy.bind_failures = 1;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        r.pages.width = w();
        r.pages.height = h();
        r.pages.scale = page.canvas.scale;
        r.pages.dual = true;
        k.set(r);
        render();
        EXPECT_TRUE(nothing_outside_border());
    }
}

// A frame stores each pixel of the page about once (the background and the rectangles leave out
// what is drawn over them), yet shows what drawing every element in order over the cleared page
// shows, and nothing of what the page held before: on a back page scribbled over, every byte, it
// is the frame drawn in order on a fresh one, and the words beyond the display stay as they were.
// The states move every value the screens show, through both views and all three link states.
TEST_P(Frame, OnAScribbledPageEachFrameIsTheFrameDrawnInOrder) {
    std::mt19937 rng(2512);
    auto value = [&] {
        int32_t pick = static_cast<int32_t>(rng() % 8);
        return pick == 0 ? -10000 : pick == 1 ? 10000 : static_cast<int32_t>(rng() % 20001) - 10000;
    };
    const LinkState links[] = {LinkState::Waiting, LinkState::Receiving, LinkState::Lost};
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(::testing::Message() << "state " << k);
        SetUp();
        r.diag_view = k % 4 == 3;
        r.view.link_state = links[k % 3];
        r.view.profile = k % 2 ? Profile::Gamepad : Profile::Rc;
        r.view.source = k % 2 ? Source::Shared : Source::LegacyDirect;
        r.view.axes_valid = k % 5 != 0;
        for (int32_t& ch : r.view.channels) ch = value();
        for (int32_t& ax : r.view.axes) ax = value();
        r.view.buttons_held = static_cast<uint16_t>(rng());
        for (uint32_t& t : r.view.taps) t = rng() % 3 ? static_cast<uint32_t>(rng() % 5000) : 0;
        r.view.taps_session = static_cast<uint32_t>(rng());
        r.view.legacy_age_ms = static_cast<int32_t>(rng() % 4000) - 1;
        r.pages.width = w();
        r.pages.height = h();
        r.pages.scale = page.canvas.scale;

        TestPage scribbled(w()), in_order(w());
        for (uint32_t& word : scribbled.words) word = static_cast<uint32_t>(rng());
        const std::vector<uint32_t> before = scribbled.words;
        const DiagSources from = {&r.shared, &r.legacy, &r.pages, &r.stats};
        render_frame(&scribbled.canvas, &font, &r.view, r.diag_view, from, r.web_address);
        render_frame_in_order(&in_order.canvas, &font, &r.view, r.diag_view, from, r.web_address);
        for (int row = 0; row < PAGE_ROWS; ++row)
            for (int col = 0; col < PAGE_STRIDE; ++col) {
                bool visible = col < w() && row < h();
                uint32_t want =
                    visible ? in_order.device(col, row) : before[row * PAGE_STRIDE + col];
                ASSERT_EQ(scribbled.device(col, row), want)
                    << "device pixel (" << col << ", " << row << ")";
            }
    }
}

// A frame whose record of the first pass does not fit (here its text: an address of thousands of
// characters) is drawn again element by element, and still shows the frame drawn in order.
TEST_P(Frame, AFrameTooBigForItsRecordIsStillTheFrameDrawnInOrder) {
    const std::string address(CanvasPlan::TEXT_BYTES + 100, 'w');
    r.web_address = address.c_str();
    r.view.link_state = LinkState::Receiving;
    r.view.profile = Profile::Gamepad;
    TestPage scribbled(w()), in_order(w());
    std::mt19937 rng(2513);
    for (uint32_t& word : scribbled.words) word = static_cast<uint32_t>(rng());
    const DiagSources from = {&r.shared, &r.legacy, &r.pages, &r.stats};
    render_frame(&scribbled.canvas, &font, &r.view, false, from, r.web_address);
    render_frame_in_order(&in_order.canvas, &font, &r.view, false, from, r.web_address);
    for (int row = 0; row < h(); ++row)
        for (int col = 0; col < w(); ++col)
            ASSERT_EQ(scribbled.device(col, row), in_order.device(col, row))
                << "device pixel (" << col << ", " << row << ")";
}

INSTANTIATE_TEST_SUITE_P(BothSizes, Frame, ::testing::Values(1920, 1280));

} // namespace
