/*
 * Checks the monitor screen at two levels: first the helpers that turn numbers into text and
 * lengths, then whole layouts read back pixel by pixel. The ScreenText tests call the helpers
 * directly with fixed inputs and need no page. The MonitorView tests fill a ViewState, call
 * draw(), and compare pixels and text on the page with what that state must give. Some expected
 * places come from the layout constants and others are literal coordinates, so moving a constant
 * without moving the literals makes these tests fail.
 */
#include "app/monitor_view.h"
#include "app/screen_layout.h"
#include "app/screen_text.h"
#include "emu/emu.h"
#include "pixels.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const BitmapFont bitmap_font;

// --- numbers and lines, as text ---

TEST(ScreenText, ChannelValueTextPulseWidthAndBarLength) {
    // One input is run through three helpers, so text, pulse width and bar length are pinned
    // together. The pulse is 1500 + v / 20 and the bar |v| * 75 / 10000, both truncated toward
    // zero: 133 gives 9975 / 10000, no pixel, while 134 gives 10050 / 10000, one pixel.
    struct Case {
        int32_t v;
        const char* text;
        int32_t us, bar;
    } cases[] = {
        {0, " +0.00  1500 us", 1500, 0},
        {-1, " -0.00  1500 us", 1500, 0}, // a small negative value keeps its sign
        {19, " +0.00  1500 us", 1500, 0},
        {-19, " -0.00  1500 us", 1500, 0},
        {20, " +0.00  1501 us", 1501, 0},
        {-20, " -0.00  1499 us", 1499, 0},
        {133, " +0.01  1506 us", 1506, 0},
        {134, " +0.01  1506 us", 1506, 1},
        {-134, " -0.01  1494 us", 1494, 1},
        {-5000, " -0.50  1250 us", 1250, 37},
        {10000, " +1.00  2000 us", 2000, 75},
        {-10000, " -1.00  1000 us", 1000, 75},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.v);
        char buf[SCREEN_VALUE_BYTES];
        screen_channel_text(buf, k.v);
        EXPECT_STREQ(buf, k.text);
        EXPECT_EQ(screen_us(k.v), k.us);
        EXPECT_EQ(screen_bar_len(k.v), k.bar);
    }
    // The length is taken on 64 bits: a wild value neither overflows nor turns negative.
    EXPECT_EQ(screen_bar_len(INT32_MIN), 16106127);
}

// The numbers are written without printf yet read as printf writes them, byte for byte: every
// value a link delivers, each side of that range, and the ends of the int range.
TEST(ScreenText, NumbersAreWhatPrintfWrites) {
    // The full sweep matters because two decimals are rounded from a binary double, not from the
    // decimal value: 50 prints as +0.01, 150 as +0.01 too, since 0.015 is stored slightly low, and
    // 1250 is exactly 0.125 and goes to the even digit, +0.12. Simple half-up rounding in integers
    // would differ on some of these.
    std::vector<int32_t> values = {-10001, 10001, -99999, 123456, INT32_MIN, INT32_MAX};
    for (int32_t v = -10000; v <= 10000; ++v) values.push_back(v);
    for (int32_t v : values) {
        // The negation is done on 64 bits because negating INT32_MIN as an int32 overflows.
        // Pairing v with its opposite puts both signs in one line.
        const int32_t other = static_cast<int32_t>(-int64_t(v)); // INT32_MIN stays itself
        // Both buffers have the same size, so text too long for them must be cut at the same
        // character by snprintf and by the helper.
        char want[SCREEN_VALUE_BYTES], got[SCREEN_VALUE_BYTES];
        std::snprintf(want, sizeof want, "%+6.2f  %4d us", v / 10000.0,
                      static_cast<int>(screen_us(v)));
        screen_channel_text(got, v);
        ASSERT_STREQ(got, want) << "channel " << v;
        std::snprintf(want, sizeof want, "%s %+0.2f  %s %+0.2f", "LX", v / 10000.0, "RY",
                      other / 10000.0);
        screen_value_line(got, "LX", v, "RY", other);
        ASSERT_STREQ(got, want) << "values " << v;
    }
    // Names that run past the line are cut as printf cuts them.
    const std::string long_name(70, 'N');
    char want[SCREEN_VALUE_BYTES], got[SCREEN_VALUE_BYTES];
    // Apart from the long name the line takes 15 characters, whichever side the name is on, so
    // these lengths give lines of 65 to 85 characters. The close steps from 56 to 58 move the cut
    // by one character at a time.
    for (size_t n : {size_t(50), size_t(56), size_t(57), size_t(58), size_t(62), size_t(70)}) {
        const std::string name = long_name.substr(0, n);
        std::snprintf(want, sizeof want, "%s %+0.2f  %s %+0.2f", "A", 0.25, name.c_str(), -1.0);
        screen_value_line(got, "A", 2500, name.c_str(), -10000);
        EXPECT_STREQ(got, want) << "second name of " << n;
        std::snprintf(want, sizeof want, "%s %+0.2f  %s %+0.2f", name.c_str(), 0.25, "B", -1.0);
        screen_value_line(got, name.c_str(), 2500, "B", -10000);
        EXPECT_STREQ(got, want) << "first name of " << n;
    }
    // The pairs 9 and 10, 99 and 100, 999999999 and 1000000000 sit on each side of a new digit,
    // where a hand-written conversion can drop or add one. Zero must still print one digit, and
    // UINT32_MAX must not be taken as signed.
    for (uint32_t count : {0u, 9u, 10u, 99u, 100u, 65535u, 999999999u, 1000000000u, UINT32_MAX}) {
        char want_count[SCREEN_COUNT_BYTES], got_count[SCREEN_COUNT_BYTES];
        std::snprintf(want_count, sizeof want_count, "%lu", static_cast<unsigned long>(count));
        screen_count_text(got_count, count);
        EXPECT_STREQ(got_count, want_count);
    }
}

// The offset is v * r / 10000, with the sign turned when inverted. With r 120, 83 gives 9960 /
// 10000 = 0 and 84 gives 10080 / 10000 = 1; the negative inputs mirror this, so a stick near rest
// does not lean to one side as it would with rounding down. For 5000 and r 105, 52.5 becomes 52,
// then -52.
TEST(ScreenText, StickOffsetsTruncateTowardZero) {
    struct Case {
        int32_t v, r;
        bool inverted;
        int32_t offset;
    } cases[] = {
        {83, 120, false, 0},
        {-83, 120, false, 0},
        {84, 120, false, 1},
        {-84, 120, false, -1},
        {99, 120, false, 1}, // 11880 / 10000
        {10000, 120, true, -120},
        {-10000, 120, true, 120},
        {10000, 105, false, 105},
        {-10000, 105, true, 105},
        {5000, 105, true, -52},
        {30000000, 120, false, 360000}, // 3.6e9 before the division: needs 64 bits
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.v << " r " << k.r << " inverted " << k.inverted);
        EXPECT_EQ(screen_stick_offset(k.v, k.r, k.inverted), k.offset);
    }
}

// The expected strings are literal here, so the format is pinned without relying on printf. The
// sign comes from the value before rounding, which is why -1 shows as -0.00.
TEST(ScreenText, ValueLineShowsSignAndTwoDecimals) {
    char buf[SCREEN_VALUE_BYTES];
    screen_value_line(buf, "LX", 2500, "LY", -10000);
    EXPECT_STREQ(buf, "LX +0.25  LY -1.00");
    screen_value_line(buf, "THR", -1, "RUD", 0);
    EXPECT_STREQ(buf, "THR -0.00  RUD +0.00");
}

TEST(ScreenText, CountText) {
    char buf[SCREEN_COUNT_BYTES];
    screen_count_text(buf, 0);
    EXPECT_STREQ(buf, "0");
    screen_count_text(buf, UINT32_MAX);
    EXPECT_STREQ(buf, "4294967295");
}

// The largest count has ten digits, which makes a button's entry as long as it can be.
constexpr uint32_t M = UINT32_MAX;
// This is the line's start with all sixteen buttons held, 66 characters long. FOUR_MAX adds four
// entries of 14 characters, so the cases built on both begin counting at 122.
constexpr char ALL_NAMES[] = "buttons: A B X Y L1 R1 L2 R2 SELECT START L3 R3 UP DOWN LEFT RIGHT";
constexpr char FOUR_MAX[] = "  A:4294967295  B:4294967295  X:4294967295  Y:4294967295";

// The cases walk the line's length across its limits. Tap counts of zero are skipped, and entries
// are added while the line is shorter than 144 characters. After 122, L1 at its maximum brings it
// to 137; R1:1 then makes 143, so L2 still follows, but R1:12 makes 144 and L2 is left out. A line
// that reaches 152 is cut there and gets " ..." after it, which makes 156 characters.
TEST(ScreenText, ButtonsLine) {
    struct Case {
        const char* what;
        uint16_t held;
        uint32_t taps[BUTTON_COUNT];
        std::string line;
    } cases[] = {
        {"nothing", 0, {}, "buttons: none held"},
        {"A and START held, 3 taps on A", (1u << 0) | (1u << 9), {3}, "buttons: A START  A:3"},
        {"taps only",
         0,
         {0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12},
         "buttons: none held  B:7  RIGHT:12"},
        {"143 goes on",
         0xFFFF,
         {M, M, M, M, M, 1, 5, 5},
         std::string(ALL_NAMES) + FOUR_MAX + "  L1:4294967295  R1:1  L2:5"}, // 149
        {"144 stops",
         0xFFFF,
         {M, M, M, M, M, 12, 5, 5},
         std::string(ALL_NAMES) + FOUR_MAX + "  L1:4294967295  R1:12"},
        {"151 stops uncut",
         0xFFFF,
         {M, M, M, M, M, 123456789, 5, 5},
         std::string(ALL_NAMES) + FOUR_MAX + "  L1:4294967295  R1:123456789"},
        {"152 gains the marker",
         0xFFFF,
         {M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M},
         std::string(ALL_NAMES) + FOUR_MAX + "  L1:4294967295  R1:4294967295 ..."},
        {"162 past the buffer, cut at 152",
         0xFFFF,
         {M, M, M, M, 1, 1, 1234, 0, M, 7, 7},
         std::string(ALL_NAMES) + FOUR_MAX + "  L1:1  R1:1  L2:1234  SELECT: ..."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        char buf[SCREEN_LINE_BYTES];
        // The buffer is filled with a letter first, so a missing terminator shows up as extra text
        // instead of being hidden by a zero that was already there.
        std::memset(buf, 'x', sizeof buf);
        screen_buttons_line(buf, k.held, k.taps);
        EXPECT_EQ(std::string(buf), k.line);
    }
}

// --- the layouts on the page ---

struct MonitorView : ::testing::TestWithParam<int> {
    TestPage page{GetParam()};
    ViewState view;
    EmuGoggles goggles;
    void SetUp() override {
        // Starts from an empty state with the throttle at its low end, so an RC test that leaves
        // the channels alone has its left stick down, not centred.
        view = {};
        view.profile = Profile::Rc;
        view.channels[CH_THR] = -10000;
    }
    // Clearing first matters to the tests that draw several times on one page: without it, a dot
    // or hint from the previous state would remain and be checked as if it were new.
    void draw() {
        canvas_clear(&page.canvas, COLOR_BG);
        draw_monitor_view(&page.canvas, &bitmap_font, &view);
    }
    // A dot of radius d (24): its widest row runs from cx - d to cx + d - 1, its rows from
    // cy - d + 1 to cy + d - 1; the pixels just beyond are something else.
    ::testing::AssertionResult dot_at(int cx, int cy, uint32_t color) const {
        // For a dot at (170, 455) the inked ends are x 146 and 193 and y 432 and 478, and x 145
        // and 194 and y 431 and 479 must differ. Checking both sides of each end catches a dot
        // that is one pixel off or one pixel too large. The outer pixels are only required to
        // differ, since a ring, a cross-hair or plain background may lie there.
        const int d = STICK_DOT_R;
        const int in[][2] = {
            {cx, cy}, {cx - d, cy}, {cx + d - 1, cy}, {cx, cy - d + 1}, {cx, cy + d - 1}};
        const int out[][2] = {{cx - d - 1, cy}, {cx + d, cy}, {cx, cy - d}, {cx, cy + d}};
        for (auto& p : in)
            if (page.at(p[0], p[1]) != color)
                return ::testing::AssertionFailure()
                       << "(" << p[0] << ", " << p[1] << ") is " << std::hex << page.at(p[0], p[1]);
        for (auto& p : out)
            if (page.at(p[0], p[1]) == color)
                return ::testing::AssertionFailure() << "(" << p[0] << ", " << p[1] << ") inked";
        return ::testing::AssertionSuccess();
    }
};

// Each channel's row as it looks: a well from x 700 to 849 with a two-pixel centre line at 774,
// a bar from that line to the right for a positive value and to the left for a negative one, 75
// pixels at full scale, and the value right-aligned at the edge.
TEST_P(MonitorView, ChannelBarsGrowFromTheCentreLine) {
    // The pink range is half open. A positive bar starts at 774 and covers the centre line, while
    // a negative one ends just before it and leaves it grey: 5000 is 37 pixels, so it gives [774,
    // 811), and -5000 gives [737, 774).
    struct Row {
        int32_t v;
        int pink_from, pink_to; // [from, to); equal: no bar
        const char* text;
    } rows[CHANNEL_COUNT] = {
        {0, 0, 0, " +0.00  1500 us"},          {-1, 0, 0, " -0.00  1500 us"},
        {133, 0, 0, " +0.01  1506 us"}, // less than a pixel's worth
        {134, 774, 775, " +0.01  1506 us"},    {10000, 774, 849, " +1.00  2000 us"},
        {-10000, 699, 774, " -1.00  1000 us"}, // one pixel left of the well
        {-5000, 737, 774, " -0.50  1250 us"},  {5000, 774, 811, " +0.50  1750 us"},
    };
    view.link_state = LinkState::Receiving;
    for (int i = 0; i < CHANNEL_COUNT; ++i) view.channels[i] = rows[i].v;
    draw();
    for (int i = 0; i < CHANNEL_COUNT; ++i) {
        const Row& r = rows[i];
        const int y = CHANNELS_TOP + CHANNEL_STEP * i;
        SCOPED_TRACE(testing::Message() << "channel " << i << " v " << r.v);
        // The step of CHANNEL_BAR_H - 1 visits just the first and the last row of the bar, which
        // pins its height together with the two background checks after the loop.
        for (int row = y; row < y + CHANNEL_BAR_H; row += CHANNEL_BAR_H - 1)
            for (int x = CHANNEL_WELL_X - 10; x < CHANNEL_WELL_X + CHANNEL_WELL_W + 10; ++x) {
                // The tests run in painting order, and a later match wins: background, well,
                // centre line, bar. This is how the bar for -10000 can claim x 699, outside the
                // well.
                uint32_t want = COLOR_BG;
                if (x >= CHANNEL_WELL_X && x < CHANNEL_WELL_X + CHANNEL_WELL_W) want = COLOR_WELL;
                if (x >= CHANNEL_CENTRE_X && x < CHANNEL_CENTRE_X + CHANNEL_CENTRE_W)
                    want = COLOR_GREY;
                if (x >= r.pink_from && x < r.pink_to) want = COLOR_PINK;
                ASSERT_EQ(page.at(x, row), want) << "x " << x << " y " << row;
            }
        EXPECT_EQ(page.at(760, y - 1), COLOR_BG);
        EXPECT_EQ(page.at(760, y + CHANNEL_BAR_H), COLOR_BG);
        // At scale 2 a character advances 13 pixels, so the 15 characters of a value take 195 and
        // start that far left of the edge.
        const int text_x = RIGHT_EDGE - 13 * static_cast<int>(std::strlen(r.text));
        const int text_y = y + CHANNEL_TEXT_DY;
        EXPECT_TRUE(text_is(page, &bitmap_font, r.text, text_x, text_y, 2, COLOR_WHITE, COLOR_BG));
        EXPECT_TRUE(text_is(page, &bitmap_font, CHANNEL_NAMES[i], CHANNELS_X, text_y, 2, COLOR_SKY,
                            COLOR_BG));
    }
}

// Without valid raw axes the sticks follow the channels. Both rings are centred at y 350 with a
// reach of 105: throttle at -10000 goes down to 455, and elevator at +10000 also goes down to 455,
// because it is the one vertical channel drawn without inversion.
TEST_P(MonitorView, RcSticksFromChannelsWithElevatorNotInverted) {
    view.link_state = LinkState::Receiving;
    view.channels[CH_THR] = -10000; // RUD, AIL 0, ELE +10000
    view.channels[1] = 10000;
    draw();
    EXPECT_TRUE(dot_at(170, 455, COLOR_PINK));
    EXPECT_TRUE(dot_at(430, 455, COLOR_PINK));
    EXPECT_TRUE(rect_is(page, 65, 350, 81, 1, COLOR_GREY)); // cross-hair left of the ring centre
    // Captions are centred by hand: at scale 1 a character advances 7 pixels, so these nine take
    // 63 and start 31 left of the stick's centre. The other offsets come about the same way, such
    // as 20 characters, 140 pixels, 70.
    EXPECT_TRUE(text_is(page, &bitmap_font, "THR / RUD", RC_STICK_L.x - 31, RC_CAPTION_Y, 1,
                        COLOR_SKY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "AIL +0.00  ELE +1.00", RC_STICK_R.x - 70, RC_VALUES_Y,
                        1, COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "raw axes: shared input only", RC_NOTE_X - 94, HINT_Y,
                        1, COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "buttons: none held", CONTENT_X, BUTTONS_LINE_Y, 1,
                        COLOR_WHITE, COLOR_BG));
}

// The throttle channel is still -10000 from SetUp, yet the left dot stays at y 350, which shows
// that the axes replace the channels and are not mixed with them. Both raw vertical axes are
// inverted, so RY at +10000 goes up, 350 - 105 = 245.
TEST_P(MonitorView, RcSticksShowRawAxesWhenValid) {
    view.link_state = LinkState::Receiving;
    view.axes_valid = true;
    view.axes[0] = 10000; // LX: right
    view.axes[3] = 10000; // RY: up
    draw();
    EXPECT_TRUE(dot_at(275, 350, COLOR_PINK));
    EXPECT_TRUE(dot_at(430, 245, COLOR_PINK));
    EXPECT_TRUE(text_is(page, &bitmap_font, "LX / LY  (raw)", RC_STICK_L.x - 49, RC_CAPTION_Y, 1,
                        COLOR_SKY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "RX +0.00  RY +1.00", RC_STICK_R.x - 63, RC_VALUES_Y, 1,
                        COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(rect_is(page, CONTENT_X, 600, 400, 24, COLOR_BG)); // no raw-axes hint, no hint
}

TEST_P(MonitorView, GamepadSticksAndColourByLinkState) {
    view.profile = Profile::Gamepad;
    // Both axes at full scale put a dot in the corner of the square around the ring, not on the
    // ring itself: the offsets are taken per axis and are not limited to the circle. It also
    // leaves the centre and the ring's left point uncovered for the checks below.
    view.axes[0] = view.axes[1] = 10000;
    view.axes[2] = view.axes[3] = -10000;
    for (LinkState state : {LinkState::Waiting, LinkState::Receiving, LinkState::Lost}) {
        SCOPED_TRACE(static_cast<int>(state));
        view.link_state = state;
        draw();
        // The dots keep their place in each of the three states; only the colour tells whether the
        // values are being received.
        uint32_t s = view.link_state == LinkState::Receiving ? COLOR_PINK : COLOR_GREY;
        EXPECT_TRUE(dot_at(320, 220, s));
        const StickPlace l = GAMEPAD_STICK_L, r = GAMEPAD_STICK_R;
        EXPECT_TRUE(dot_at(r.x - r.r, r.y + r.r, s));
        EXPECT_EQ(page.at(l.x - l.r, l.y), COLOR_GREY); // the cross-hair covers the ring point
        EXPECT_EQ(page.at(l.x, l.y), COLOR_GREY);
    }
    // The captions are read from the page of the loop's last state, Lost, so they keep their
    // colours when the dots turn grey.
    EXPECT_TRUE(text_is(page, &bitmap_font, "L  (LX/LY)", GAMEPAD_STICK_L.x - 35, GAMEPAD_CAPTION_Y,
                        1, COLOR_SKY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "LX +1.00  LY +1.00", GAMEPAD_STICK_L.x - 63,
                        GAMEPAD_VALUES_Y, 1, COLOR_GREY, COLOR_BG));
    EXPECT_TRUE(text_is(page, &bitmap_font, "RX -1.00  RY -1.00", GAMEPAD_STICK_R.x - 63,
                        GAMEPAD_VALUES_Y, 1, COLOR_GREY, COLOR_BG));
}

TEST_P(MonitorView, ButtonCellsHeldAndIdle) {
    view.profile = Profile::Gamepad;
    view.link_state = LinkState::Receiving;
    // With the taps below this covers the four combinations: A and RIGHT are held with no taps,
    // START is held with taps, B is idle with taps, and the rest are idle with none.
    view.buttons_held = (1u << 0) | (1u << 9) | (1u << 15); // A, START, RIGHT
    view.taps[1] = 5;                                       // B, idle
    // This count is above the int32 range, so a signed conversion on the way to the screen would
    // show a minus sign. Its ten digits also take 130 pixels, the widest a count can be.
    view.taps[9] = 4000000000u;                             // START, held
    draw();
    for (int n = 0; n < BUTTON_COUNT; ++n) {
        SCOPED_TRACE(BUTTON_NAMES[n]);
        // Cells fill row by row, so the remainder picks the column and the quotient the row.
        int x = BUTTONS_X + BUTTON_STEP_X * (n % BUTTON_COLUMNS);
        int y = BUTTONS_TOP + BUTTON_STEP_Y * (n / BUTTON_COLUMNS);
        bool held = (view.buttons_held >> n) & 1;
        uint32_t fill = held ? COLOR_GREEN : COLOR_WELL;
        uint32_t edge = held ? COLOR_GREEN : COLOR_GREY;
        EXPECT_TRUE(rect_is(page, x, y, BUTTON_W, 1, edge));
        EXPECT_TRUE(rect_is(page, x, y + BUTTON_H - 1, BUTTON_W, 1, edge));
        EXPECT_TRUE(rect_is(page, x, y, 1, BUTTON_H, edge));
        EXPECT_TRUE(rect_is(page, x + BUTTON_W - 1, y, 1, BUTTON_H, edge));
        // The fill starts one pixel inside the frame, and the strip lies below both texts, so no
        // glyph can disturb a check for one solid colour.
        EXPECT_TRUE(rect_is(page, x + 1, y + 60, BUTTON_W - 2, 35, fill)); // below the texts
        EXPECT_EQ(page.at(x + BUTTON_W, y + 50), COLOR_BG);                // the gap between cells
        const char* name = BUTTON_NAMES[n];
        // Half the width is rounded down, so a single letter of 7 pixels starts 3 left of the
        // middle.
        int name_w = 7 * static_cast<int>(std::strlen(name));
        const int mid = x + BUTTON_W / 2;
        EXPECT_TRUE(text_is(page, &bitmap_font, name, mid - name_w / 2, y + BUTTON_NAME_DY, 1,
                            held ? COLOR_DARK_GREEN : COLOR_SKY, fill));
        const std::string count = std::to_string(view.taps[n]);
        int count_w = 13 * static_cast<int>(count.size());
        // Zero is tested before held: an untapped button keeps a grey count even on a green cell,
        // as A and RIGHT do here.
        uint32_t ink = view.taps[n] == 0 ? COLOR_GREY : held ? COLOR_DARK_GREEN : COLOR_WHITE;
        EXPECT_TRUE(text_is(page, &bitmap_font, count.c_str(), mid - count_w / 2,
                            y + BUTTON_COUNT_DY, 2, ink, fill));
    }
    EXPECT_TRUE(text_is(page, &bitmap_font, "BUTTONS  held / cumulative taps", BUTTONS_X, BODY_TOP,
                        1, COLOR_PINK, COLOR_BG));
    // The gamepad layout has no buttons line and, while receiving, no hint.
    EXPECT_TRUE(rect_is(page, CONTENT_X, 570, 500, 60, COLOR_BG));
}

TEST_P(MonitorView, HintLineByLinkState) {
    // A null hint means that the line must be blank, which the test checks as plain background.
    struct Case {
        LinkState state;
        const char* hint;
    } cases[] = {
        {LinkState::Waiting, "start Tandera or the legacy RC stream"},
        {LinkState::Lost, "profile retained - safe values shown"},
        {LinkState::Receiving, nullptr},
    };
    // Both profiles run through the three states on one page, so a blank line while receiving also
    // shows that the hint drawn for Lost just before has gone.
    for (Profile profile : {Profile::Rc, Profile::Gamepad})
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "profile " << static_cast<int>(profile) << " state "
                                            << static_cast<int>(k.state));
            view.profile = profile;
            view.link_state = k.state;
            view.axes_valid = true; // no raw-axes hint on the same line
            draw();
            if (k.hint)
                EXPECT_TRUE(
                    text_is(page, &bitmap_font, k.hint, CONTENT_X, 612, 1, COLOR_SKY, COLOR_BG));
            else
                EXPECT_TRUE(rect_is(page, CONTENT_X, 612, 300, 12, COLOR_BG));
        }
}

// Each MonitorView test runs once per width, with a new page and a reset view each time.
INSTANTIATE_TEST_SUITE_P(BothSizes, MonitorView, ::testing::Values(1920, 1280));

} // namespace
