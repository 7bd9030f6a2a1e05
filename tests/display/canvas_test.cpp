#include "display/canvas.h"
#include "display/ring_unit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t UNTOUCHED = 0x5a5a5a5a;
constexpr uint32_t INK = 0xff00ff00;
constexpr int STRIDE = 1920;
constexpr int GUARD_ROWS = 4; // rows above and below the page that no primitive may touch

// One device page of 1920x1080 words inside guard rows, and a canvas on it at scale 1.5
// (1920x1080) or 1.0 (1280x720 on the same 1920-pixel lines).
struct CanvasTest : ::testing::Test {
    std::vector<uint32_t> mem = std::vector<uint32_t>((1080 + 2 * GUARD_ROWS) * STRIDE, UNTOUCHED);
    Canvas c;

    void use_scale(double scale) {
        use_page(scale, scale == 1.0 ? 1280 : 1920, scale == 1.0 ? 720 : 1080);
    }
    void use_page(double scale, int width, int height) {
        c.pixels = mem.data() + GUARD_ROWS * STRIDE;
        c.stride = STRIDE;
        c.width = width;
        c.height = height;
        c.scale = scale;
    }
    // Device pixel (col, row) of the page; row may run into the guards.
    uint32_t at(int col, int row) const { return mem[(GUARD_ROWS + row) * STRIDE + col]; }

    // Every device pixel of the page and guards: INK inside [x0,x1) x [y0,y1), else untouched.
    ::testing::AssertionResult only_rect_inked(int x0, int x1, int y0, int y1) const {
        for (int row = -GUARD_ROWS; row < 1080 + GUARD_ROWS; ++row)
            for (int col = 0; col < STRIDE; ++col) {
                bool inside = col >= x0 && col < x1 && row >= y0 && row < y1;
                uint32_t want = inside ? INK : UNTOUCHED;
                if (at(col, row) != want)
                    return ::testing::AssertionFailure()
                           << (::testing::Message()
                               << "device pixel (" << col << ", " << row << ") is " << std::hex
                               << at(col, row) << ", want " << want);
            }
        return ::testing::AssertionSuccess();
    }
    // Inked logical pixels at scale 1.0.
    std::set<std::pair<int, int>> inked_logical() const {
        std::set<std::pair<int, int>> s;
        for (int row = 0; row < 720; ++row)
            for (int col = 0; col < 1280; ++col)
                if (at(col, row) == INK) s.insert({col, row});
        return s;
    }
};

struct RectCase {
    const char* what;
    double scale;
    int x, y, w, h;
    int x0, x1, y0, y1; // device rectangle expected, end excluded
};

const RectCase RECT_CASES[] = {
    {"logical column 0 is two device columns", 1.5, 0, 0, 1, 1, 0, 2, 0, 2},
    {"logical column 1 is one device column", 1.5, 1, 0, 1, 1, 2, 3, 0, 2},
    {"logical column 2 is two again", 1.5, 2, 3, 1, 1, 3, 5, 5, 6},
    {"the whole logical surface is the whole page", 1.5, 0, 0, 1280, 720, 0, 1920, 0, 1080},
    {"starting left of the page starts at column 0", 1.5, -10, 100, 20, 2, 0, 15, 150, 153},
    {"reaching past 1280 ends with column 1919", 1.5, 1270, 710, 40, 40, 1905, 1920, 1065, 1080},
    {"wholly left of the page", 1.5, -5, -5, 3, 3, 0, 0, 0, 0},
    {"wholly below the page", 1.5, 0, 720, 10, 10, 0, 0, 0, 0},
    {"zero width", 1.5, 10, 10, 0, 5, 0, 0, 0, 0},
    {"zero height", 1.5, 10, 10, 5, 0, 0, 0, 0, 0},
    {"negative width", 1.5, 10, 10, -3, 5, 0, 0, 0, 0},
    {"extreme width from far left covers the row", 1.5, -1000000, 7, INT_MAX, 1, 0, 1920, 11, 12},
    {"extreme origin and size draw nothing", 1.5, INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, 0, 0,
     0, 0},
    {"direct path: one logical pixel is one device pixel", 1.0, 3, 4, 1, 1, 3, 4, 4, 5},
    {"direct path: whole surface leaves columns past 1280", 1.0, 0, 0, 1280, 720, 0, 1280, 0, 720},
    {"direct path: half outside bottom right", 1.0, 1270, 710, 20, 20, 1270, 1280, 710, 720},
    {"direct path: half outside top left", 1.0, -5, -5, 10, 10, 0, 5, 0, 5},
    {"direct path: extreme width", 1.0, INT_MIN, 0, INT_MAX, 1, 0, 0, 0, 0},
};

TEST_F(CanvasTest, FillRectMapsAndClipsToTheDeviceRectangle) {
    for (const RectCase& t : RECT_CASES) {
        SCOPED_TRACE(t.what);
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        use_scale(t.scale);
        canvas_fill_rect(&c, t.x, t.y, t.w, t.h, INK);
        EXPECT_TRUE(only_rect_inked(t.x0, t.x1, t.y0, t.y1));
    }
}

TEST_F(CanvasTest, AdjacentLogicalColumnsTileTheDeviceRowWithoutGapOrOverlap) {
    use_scale(1.5);
    int widths[2] = {0, 0}; // device columns per logical column: 1 or 2, nothing else
    for (int x = 0; x < LOGICAL_W; ++x) canvas_fill_rect(&c, x, 0, 1, 1, static_cast<uint32_t>(x));
    int col = 0;
    for (int x = 0; x < LOGICAL_W; ++x) {
        int run = 0;
        while (col < STRIDE && at(col, 0) == static_cast<uint32_t>(x)) ++col, ++run;
        ASSERT_TRUE(run == 1 || run == 2) << "logical column " << x << " is " << run << " wide";
        widths[run - 1]++;
    }
    EXPECT_EQ(col, 1920);
    EXPECT_EQ(widths[0], 640);
    EXPECT_EQ(widths[1], 640);
}

TEST_F(CanvasTest, ClearSetsTheDevicePageOnly) {
    use_scale(1.5);
    canvas_clear(&c, INK);
    EXPECT_TRUE(only_rect_inked(0, 1920, 0, 1080));

    std::fill(mem.begin(), mem.end(), UNTOUCHED);
    use_scale(1.0);
    canvas_clear(&c, INK);
    // The columns past 1280 of each 1920-pixel line are not part of a 1280x720 display.
    EXPECT_TRUE(only_rect_inked(0, 1280, 0, 720));
}

TEST_F(CanvasTest, NothingIsDrawnWithoutPixelsOrCanvas) {
    use_scale(1.5);
    Canvas none = c;
    none.pixels = nullptr;
    canvas_clear(&none, INK);
    canvas_fill_rect(&none, 0, 0, 10, 10, INK);
    canvas_ring(&none, 100, 100, 10, INK);
    canvas_disc(&none, 100, 100, 10, INK);
    canvas_clear(nullptr, INK);
    canvas_fill_rect(nullptr, 0, 0, 10, 10, INK);
    canvas_ring(nullptr, 100, 100, 10, INK);
    canvas_disc(nullptr, 100, 100, 10, INK);
    canvas_ring(&c, 100, 100, 0, INK);
    canvas_disc(&c, 100, 100, 0, INK);
    EXPECT_TRUE(only_rect_inked(0, 0, 0, 0));
}

// The ring's table must hold, bit for bit, what the math library of this build returns for the
// same single-precision angles; the armhf run checks the goggles' library.
TEST(RingUnit, EqualsTheMathLibraryForEveryAngle) {
    int differ = 0;
    for (int i = 0; i < RING_POINTS; ++i) {
        volatile float angle = static_cast<float>(i) * RING_RAD_PER_DEG; // a run-time call
        float want_cos = std::cos(angle), want_sin = std::sin(angle);
        if (std::memcmp(&want_cos, &RING_UNIT.cos_v[i], sizeof(float)) != 0 ||
            std::memcmp(&want_sin, &RING_UNIT.sin_v[i], sizeof(float)) != 0) {
            ADD_FAILURE() << "degree " << i << ": library " << want_cos << ", " << want_sin
                          << "; table " << RING_UNIT.cos_v[i] << ", " << RING_UNIT.sin_v[i];
            ++differ;
        }
    }
    EXPECT_EQ(differ, 0);
}

// Expected pixels below come from an independent single-precision model of the ring: angle
// i * 0.0174533f, products rounded to float and truncated towards zero.
TEST_F(CanvasTest, RingPointsAreTruncatedAndEachOfTheirThreePixelsClippedOnItsOwn) {
    struct {
        int cx, cy, r;
        std::set<std::pair<int, int>> lit;
    } cases[] = {
        {0, 0, 10, {{0, 9}, {0, 10}, {0, 11}, {1, 9},  {1, 10}, {2, 9},  {2, 10}, {3, 9}, {3, 10},
                    {4, 8}, {4, 9},  {4, 10}, {5, 8},  {5, 9},  {6, 7},  {6, 8},  {7, 6}, {7, 7},
                    {7, 8}, {8, 4},  {8, 5},  {8, 6},  {8, 7},  {9, 0},  {9, 1},  {9, 2}, {9, 3},
                    {9, 4}, {9, 5},  {10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 4}, {11, 0}}},
        // Most of these are right neighbours of points at x = -1.
        {-10,
         360,
         10,
         {{0, 356},
          {0, 357},
          {0, 358},
          {0, 359},
          {0, 360},
          {0, 361},
          {0, 362},
          {0, 363},
          {0, 364},
          {1, 360}}},
        {1279,
         719,
         3,
         {{1276, 719},
          {1277, 717},
          {1277, 718},
          {1277, 719},
          {1278, 717},
          {1278, 718},
          {1278, 719},
          {1279, 716},
          {1279, 717},
          {1279, 718}}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << "ring at " << t.cx << "," << t.cy << " r " << t.r);
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        use_scale(1.0);
        canvas_ring(&c, t.cx, t.cy, t.r, INK);
        EXPECT_EQ(inked_logical(), t.lit);
        // Nothing beyond the logical surface: the spare columns and the guards stay as they were.
        for (int row = -GUARD_ROWS; row < 1080 + GUARD_ROWS; ++row)
            for (int col = 0; col < STRIDE; ++col)
                if (col >= 1280 || row < 0 || row >= 720) {
                    ASSERT_EQ(at(col, row), UNTOUCHED);
                }
    }
}

TEST_F(CanvasTest, RingExtentsAtCentre) {
    use_scale(1.0);
    canvas_ring(&c, 640, 360, 100, INK);
    auto lit = inked_logical();
    int min_x = INT_MAX, max_x = INT_MIN, min_y = INT_MAX, max_y = INT_MIN;
    for (auto [x, y] : lit) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    EXPECT_EQ(lit.size(), 988u);
    EXPECT_EQ(min_x, 540);
    EXPECT_EQ(max_x, 741); // the point at 0 degrees and its right neighbour
    EXPECT_EQ(min_y, 260);
    EXPECT_EQ(max_y, 461);
}

// At 1.5 every logical pixel the ring lights at 1.0 becomes exactly its mapped device block.
TEST_F(CanvasTest, RingAtScaleFillsTheMappedBlockOfEachLogicalPixel) {
    for (auto [cx, cy, r] : {std::tuple{640, 360, 100}, {0, 0, 10}, {1279, 719, 3}}) {
        SCOPED_TRACE(::testing::Message() << "ring at " << cx << "," << cy << " r " << r);
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        use_scale(1.0);
        canvas_ring(&c, cx, cy, r, INK);
        auto logical = inked_logical();

        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        use_scale(1.5);
        canvas_ring(&c, cx, cy, r, INK);
        std::vector<uint32_t> want((1080 + 2 * GUARD_ROWS) * STRIDE, UNTOUCHED);
        for (auto [x, y] : logical)
            for (int row = canvas_dev(1.5, y); row < canvas_dev(1.5, y + 1); ++row)
                for (int col = canvas_dev(1.5, x); col < canvas_dev(1.5, x + 1); ++col)
                    want[(GUARD_ROWS + row) * STRIDE + col] = INK;
        EXPECT_TRUE(mem == want);
    }
}

TEST_F(CanvasTest, DiscRowsFollowTheTruncatedRootOfTheIntegerProduct) {
    use_scale(1.0);
    canvas_disc(&c, 640, 360, 10, INK);
    // Half-widths of the 21 rows e = 0..20: trunc(sqrtf(e * (20 - e))).
    const int half[21] = {0, 4, 6, 7, 8, 8, 9, 9, 9, 9, 10, 9, 9, 9, 9, 8, 8, 7, 6, 4, 0};
    for (int row = 0; row < 720; ++row) {
        int e = row - (360 - 10);
        int f = (e >= 0 && e <= 20) ? half[e] : 0;
        for (int col = 0; col < 1280; ++col) {
            bool want = f > 0 && col >= 640 - f && col < 640 + f;
            ASSERT_EQ(at(col, row) == INK, want) << "pixel " << col << "," << row;
        }
    }
}

TEST_F(CanvasTest, DiscOfRadiusOneIsOneRowTwoPixelsWide) {
    use_scale(1.5);
    canvas_disc(&c, 100, 100, 1, INK);
    // Logical x 99..100 at y 100: device columns 149..151, rows 150..151.
    EXPECT_TRUE(only_rect_inked(canvas_dev(1.5, 99), canvas_dev(1.5, 101), canvas_dev(1.5, 100),
                                canvas_dev(1.5, 101)));
}

TEST_F(CanvasTest, DiscAtTheCornerIsClippedLikeRectangles) {
    use_scale(1.5);
    canvas_disc(&c, 0, 0, 4, INK);
    // Row y = 0 (e = 4) is the widest: logical x -4..3, clipped to 0..3 = device 0..5.
    for (int col = 0; col < 8; ++col) EXPECT_EQ(at(col, 0) == INK, col < 6) << col;
    // Nothing above the page.
    for (int row = -GUARD_ROWS; row < 0; ++row)
        for (int col = 0; col < STRIDE; ++col) ASSERT_EQ(at(col, row), UNTOUCHED);
    // Bottom-right corner: the same disc reaches the last device row and column exactly.
    std::fill(mem.begin(), mem.end(), UNTOUCHED);
    canvas_disc(&c, 1280, 720, 4, INK);
    EXPECT_EQ(at(1919, 1079), INK);
    for (int col = 0; col < STRIDE; ++col) ASSERT_EQ(at(col, 1080), UNTOUCHED);
}

// ---- every path against a plain model ---------------------------------------------------------

// The primitives done the plainest way: every logical pixel on its own, mapped to its device
// block by the floor rule, in the order the primitives are defined by. Each shortcut of the
// canvas (rows of words, rings and discs wholly on the page, the displays' scales worked out in
// integers) and each general path must leave exactly this page.
struct PlainCanvas {
    std::vector<uint32_t>& mem;
    const Canvas& c;

    int64_t dev(int64_t v) const { return int64_t(std::floor(double(v) * c.scale + 0.5)); }
    // A rectangle's block is clipped against the device page; a ring's point never is.
    void pixel(int64_t x, int64_t y, uint32_t color, bool clip) {
        if (x < 0 || x >= LOGICAL_W || y < 0 || y >= LOGICAL_H) return;
        for (int64_t row = dev(y); row < dev(y + 1); ++row)
            for (int64_t col = dev(x); col < dev(x + 1); ++col)
                if (!clip || (col < c.width && row < c.height))
                    mem[(GUARD_ROWS + row) * STRIDE + col] = color;
    }
    void fill_rect(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color) {
        for (int64_t yy = std::max<int64_t>(y, 0); yy < std::min<int64_t>(y + h, LOGICAL_H); ++yy)
            for (int64_t xx = std::max<int64_t>(x, 0); xx < std::min<int64_t>(x + w, LOGICAL_W);
                 ++xx)
                pixel(xx, yy, color, true);
    }
    void ring(int64_t cx, int64_t cy, int r, uint32_t color) {
        for (int i = 0; i < 360; ++i) {
            volatile float angle = static_cast<float>(i) * 0.0174533f;
            int64_t x = cx + static_cast<int64_t>(std::cos(angle) * static_cast<float>(r));
            int64_t y = cy + static_cast<int64_t>(std::sin(angle) * static_cast<float>(r));
            pixel(x, y, color, false);
            pixel(x + 1, y, color, false);
            pixel(x, y + 1, color, false);
        }
    }
    void disc(int64_t cx, int64_t cy, int64_t r, uint32_t color) {
        for (int64_t e = 0; e <= 2 * r; ++e) {
            int64_t f = static_cast<int64_t>(std::sqrt(static_cast<float>(e * (2 * r - e))));
            fill_rect(cx - f, cy - r + e, 2 * f, 1, color);
        }
    }
};

// The displays' pages, a scale only the general mapping serves, and 1.5 on a page too small
// for it, which the shortcuts for 1.5 must leave to the general paths.
struct Page {
    const char* what;
    double scale;
    int width, height;
};
const Page PAGES[] = {{"1280x720 at 1.0", 1.0, 1280, 720},
                      {"1920x1080 at 1.5", 1.5, 1920, 1080},
                      {"1600x900 at 1.25", 1.25, 1600, 900},
                      {"1280x720 at 1.5", 1.5, 1280, 720}};

struct ModelTest : CanvasTest {
    std::vector<uint32_t> model_mem = std::vector<uint32_t>(mem.size());

    // Draws with the canvas and with the model on fresh pages and compares the two.
    template <class Draw, class Model>
    ::testing::AssertionResult same_as_model(const Page& page, Draw draw, Model model) {
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        std::fill(model_mem.begin(), model_mem.end(), UNTOUCHED);
        use_page(page.scale, page.width, page.height);
        PlainCanvas plain{model_mem, c};
        draw(&c);
        model(&plain);
        if (mem == model_mem) return ::testing::AssertionSuccess();
        for (size_t i = 0; i < mem.size(); ++i)
            if (mem[i] != model_mem[i])
                return ::testing::AssertionFailure()
                       << (::testing::Message() << "device pixel (" << i % STRIDE << ", "
                                                << int64_t(i / STRIDE) - GUARD_ROWS << ") is "
                                                << std::hex << mem[i] << ", want " << model_mem[i]);
        return ::testing::AssertionSuccess();
    }

    // canvas_fill_around of the area on an untouched page, every word held to the per-pixel answer:
    // INK where no opaque box of [from, to) covers the pixel, untouched elsewhere.
    ::testing::AssertionResult fills_around(const CanvasPlan& plan, int from, int to,
                                            const CanvasBox& area) {
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        std::vector<uint32_t> want = mem;
        for (int row = area.y0; row < area.y1; ++row)
            for (int col = area.x0; col < area.x1; ++col) {
                bool held = false;
                for (int k = from; k < to; ++k) {
                    const CanvasBox& b = plan.boxes[k];
                    held |= b.opaque && col >= b.x0 && col < b.x1 && row >= b.y0 && row < b.y1;
                }
                if (!held) want[GUARD_ROWS * STRIDE + row * c.stride + col] = INK;
            }
        canvas_fill_around(&c, area.x0, area.y0, area.x1, area.y1, INK, &plan, from, to);
        if (mem == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page differs from the per-pixel answer";
    }
};

TEST_F(ModelTest, RandomRectanglesFillLikeTheModel) {
    std::mt19937 rng(1501);
    for (const Page& page : PAGES)
        for (int t = 0; t < 16; ++t) {
            // Mostly small, some across the page; on and off every edge, of every width mod 16.
            int x = static_cast<int>(rng() % 1500) - 110, y = static_cast<int>(rng() % 900) - 90;
            int limit = t % 4 ? 70 : 1400;
            int w = static_cast<int>(rng() % limit) - 2, h = static_cast<int>(rng() % limit) - 2;
            SCOPED_TRACE(::testing::Message()
                         << page.what << ": " << w << "x" << h << " at (" << x << ", " << y << ")");
            EXPECT_TRUE(same_as_model(
                page, [&](Canvas* cv) { canvas_fill_rect(cv, x, y, w, h, INK); },
                [&](PlainCanvas* m) { m->fill_rect(x, y, w, h, INK); }));
        }
}

// The same rectangles in a frame of two passes: noted, settled, then filled from the box noted.
TEST_F(ModelTest, RandomRectanglesOfATwoPassFrameFillLikeTheModel) {
    std::mt19937 rng(1502);
    for (const Page& page : PAGES)
        for (int t = 0; t < 24; ++t) {
            // On and off every edge, up to the whole page and past it, and at the page's corner.
            int x = static_cast<int>(rng() % 1500) - 110, y = static_cast<int>(rng() % 900) - 90;
            int limit = t % 4 ? 70 : 1400;
            int w = static_cast<int>(rng() % limit) - 2, h = static_cast<int>(rng() % limit) - 2;
            const int edges[][4] = {{1280 - 50, 720 - 40, 50, 40},
                                    {1200, 650, 200, 150},
                                    {0, 0, 1280, 720},
                                    {0, 0, 1281, 721},
                                    {1280, 720, 5, 5},
                                    {-1, 300, 100, 10}};
            if (t < 6) x = edges[t][0], y = edges[t][1], w = edges[t][2], h = edges[t][3];
            SCOPED_TRACE(::testing::Message()
                         << page.what << ": " << w << "x" << h << " at (" << x << ", " << y << ")");
            EXPECT_TRUE(same_as_model(
                page,
                [&](Canvas* cv) {
                    auto plan = std::make_unique<CanvasPlan>();
                    cv->plan = plan.get();
                    canvas_fill_rect(cv, x, y, w, h, INK);
                    canvas_plan_settle(plan.get(), UNTOUCHED);
                    canvas_fill_rect(cv, x, y, w, h, INK);
                    cv->plan = nullptr;
                },
                [&](PlainCanvas* m) { m->fill_rect(x, y, w, h, INK); }));
        }
}

struct Round {
    const char* what;
    int cx, cy, r;
};

const Round RINGS[] = {
    {"the sticks' ring", 200, 340, 120},
    {"odd centre", 641, 361, 101},
    {"radius 1", 9, 9, 1},
    {"just on the page", 120, 120, 119},
    {"cut at the top left", 5, 5, 10},
    {"cut at the bottom right", 1275, 715, 8},
    {"cut at the right", 1270, 360, 10},
    {"the whole page inside", 640, 360, 800},
    {"far off the page", -5000, 100, 20},
    {"centre off, ring across", -50, 360, 60},
    {"huge radius", 640, 360, 1000000000},
};

const Round DISCS[] = {
    {"the sticks' dot", 260, 310, 24},
    {"odd centre", 641, 361, 25},
    {"radius 1", 100, 100, 1},
    {"the largest on the page", 640, 360, 360},
    {"one past the largest", 640, 360, 361},
    {"cut at the top left", 0, 0, 4},
    {"cut at the bottom right", 1280, 720, 4},
    {"cut at the left", 3, 400, 30},
    {"cut at the bottom", 700, 715, 12},
    {"wider than the page", 640, 360, 700},
};

TEST_F(ModelTest, RingsDrawLikeTheModel) {
    for (const Page& page : PAGES)
        for (const Round& t : RINGS) {
            SCOPED_TRACE(::testing::Message() << page.what << ": ring " << t.what);
            EXPECT_TRUE(same_as_model(
                page, [&](Canvas* cv) { canvas_ring(cv, t.cx, t.cy, t.r, INK); },
                [&](PlainCanvas* m) { m->ring(t.cx, t.cy, t.r, INK); }));
        }
}

TEST_F(ModelTest, DiscsFillLikeTheModel) {
    for (const Page& page : PAGES)
        for (const Round& t : DISCS) {
            SCOPED_TRACE(::testing::Message() << page.what << ": disc " << t.what);
            EXPECT_TRUE(same_as_model(
                page, [&](Canvas* cv) { canvas_disc(cv, t.cx, t.cy, t.r, INK); },
                [&](PlainCanvas* m) { m->disc(t.cx, t.cy, t.r, INK); }));
        }
}

} // namespace

// The background of a two-pass frame: a device box filled less the opaque boxes of a given range,
// however many, overlapping, empty or off the box they are, at every alignment, on rows that
// split alike (the page's) and rows that do not.
TEST_F(ModelTest, FillAroundLeavesOutTheOpaqueBoxesOfTheGivenRange) {
    std::mt19937 rng(2525);
    auto box = [&](int limit_x, int limit_y) {
        CanvasBox b{};
        b.x0 = static_cast<int>(rng() % (limit_x + 40)) - 20;
        b.y0 = static_cast<int>(rng() % (limit_y + 40)) - 20;
        int extent = rng() % 3 ? 90 : 900;
        b.x1 = b.x0 + static_cast<int>(rng() % extent) - 3;
        b.y1 = b.y0 + static_cast<int>(rng() % extent) - 3;
        return b;
    };
    for (int t = 0; t < 40; ++t) {
        use_scale(1.5);
        c.stride = t % 4 == 3 ? 1917 : STRIDE;
        auto plan = std::make_unique<CanvasPlan>();
        plan->noting = false;
        plan->count = static_cast<int>(rng() % 48);
        for (int k = 0; k < plan->count; ++k) {
            plan->boxes[k] = box(1920, 1080);
            plan->boxes[k].opaque = rng() % 4 != 0;
        }
        const int from = static_cast<int>(rng() % (plan->count + 1));
        const int to = from + static_cast<int>(rng() % (plan->count - from + 1));
        CanvasBox area = box(1920, 1080);
        area.x0 = std::max(area.x0, 0), area.y0 = std::max(area.y0, 0);
        area.x1 = std::min(area.x1, 1920), area.y1 = std::min(area.y1, 1080);
        SCOPED_TRACE(::testing::Message() << "case " << t << ": " << plan->count << " boxes from "
                                          << from << " to " << to << ", stride " << c.stride);
        ASSERT_TRUE(fills_around(*plan, from, to, area));
    }
}

// Rectangles with boxes drawn over them as a frame draws them: borders across whole edges, which
// the fill takes off the area first, and holes that touch, overhang or are one row high.
TEST_F(ModelTest, FillAroundTakesBordersOffTheEdges) {
    struct Case {
        const char* what;
        CanvasBox area;
        std::vector<CanvasBox> over; // opaque, in the order drawn
    };
    auto box = [](int x0, int y0, int x1, int y1) {
        CanvasBox b{};
        b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1;
        b.opaque = true;
        return b;
    };
    const Case CASES[] = {
        {"a cell: four borders, then two lines of text",
         box(620, 180, 762, 276),
         {box(620, 180, 762, 181), box(620, 275, 762, 276), box(620, 180, 621, 276),
          box(761, 180, 762, 276), box(688, 190, 695, 202), box(685, 212, 698, 234)}},
        {"the left and right borders first, then the top and bottom",
         box(101, 50, 243, 146),
         {box(101, 50, 102, 146), box(242, 50, 243, 146), box(101, 50, 243, 51),
          box(101, 145, 243, 146), box(150, 60, 190, 80)}},
        {"a border's top row, its ends under the side borders",
         box(620, 180, 762, 181),
         {box(620, 180, 621, 276), box(761, 180, 762, 276)}},
        {"borders that overhang the area",
         box(40, 40, 200, 120),
         {box(0, 30, 300, 45), box(30, 110, 210, 500), box(10, 0, 50, 720)}},
        {"a box across the middle is no edge",
         box(40, 40, 200, 120),
         {box(40, 70, 200, 75), box(60, 50, 70, 110)}},
        {"holes that touch each other and bands one row high",
         box(0, 0, 64, 16),
         {box(8, 3, 16, 4), box(16, 3, 24, 5), box(24, 4, 40, 5), box(0, 4, 8, 6)}},
        {"borders that cover it all",
         box(10, 10, 20, 20),
         {box(10, 10, 20, 15), box(10, 15, 20, 20)}},
    };
    for (double scale : {1.0, 1.5}) {
        use_scale(scale);
        for (const Case& t : CASES) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ": " << t.what);
            auto plan = std::make_unique<CanvasPlan>();
            plan->noting = false;
            plan->count = static_cast<int>(t.over.size()) + 1;
            plan->boxes[0] = t.area;
            for (size_t k = 0; k < t.over.size(); ++k) plan->boxes[k + 1] = t.over[k];
            ASSERT_TRUE(fills_around(*plan, 1, plan->count, t.area));
        }
    }
}

namespace {

// Pages for the strips below: rows a multiple of 16 bytes apart as the framebuffer's are, with
// words past the width or none (each row then follows the last in memory), rows that are not,
// a page that does not start on a 16-byte boundary, and rows of many 32-byte blocks.
struct StripPage {
    const char* what;
    int stride, width, height;
    int offset; // words from a 16-byte boundary to the page's first pixel
};
const StripPage STRIP_PAGES[] = {
    {"rows 16-byte apart, words past the width", 72, 64, 12, 0},
    {"rows that follow each other", 48, 48, 12, 0},
    {"rows that follow each other, the page off a 16-byte boundary", 48, 48, 12, 3},
    {"rows not a multiple of 16 bytes apart", 67, 64, 12, 0},
    {"rows 16-byte apart, the page off a 16-byte boundary", 72, 64, 12, 1},
    {"rows wider than a few blocks", 424, 400, 10, 0},
};

// One strip page inside guard rows, every word of it and of the guards checked after each fill.
struct StripFill {
    static constexpr int GUARD = 2; // rows above and below the page
    const StripPage& page;
    std::vector<uint32_t> mem;
    uint32_t* first; // the page's first pixel
    Canvas c;

    explicit StripFill(const StripPage& p)
        : page(p), mem(size_t(p.stride) * (p.height + 2 * GUARD) + 8, UNTOUCHED) {
        uint32_t* base = mem.data() + GUARD * p.stride;
        while (reinterpret_cast<uintptr_t>(base) % 16 != 0) ++base;
        first = base + p.offset;
        c.pixels = first;
        c.stride = p.stride;
        c.width = p.width;
        c.height = p.height;
    }

    // Fills the box with INK on a fresh page and holds every word to the per-pixel answer: INK
    // inside the box, untouched elsewhere, the guards and the words past the width included.
    ::testing::AssertionResult fills_only(int x0, int y0, int x1, int y1) {
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        canvas_fill_device(&c, x0, y0, x1, y1, INK);
        const uint32_t* begin = mem.data();
        for (const uint32_t* w = begin; w != begin + mem.size(); ++w) {
            std::ptrdiff_t i = w - first;
            int64_t row = i >= 0 ? i / page.stride : -1 - (-i - 1) / page.stride;
            int64_t col = i - row * page.stride;
            bool inside = col >= x0 && col < x1 && row >= y0 && row < y1;
            if (*w != (inside ? INK : UNTOUCHED))
                return ::testing::AssertionFailure()
                       << "word (" << col << ", " << row << ") is "
                       << (inside ? "left untouched" : "stored") << " filling [" << x0 << ", " << x1
                       << ") x [" << y0 << ", " << y1 << ")";
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Strips of one colour as the background and rectangles leave them: every width from 1 to 40
// words at every alignment of its first word, short and taller, against the left, right, top and
// bottom edges of the page; and full-width bands, where rows may follow each other in memory.
TEST(CanvasStrips, FillExactlyTheirWordsOnEveryPage) {
    const int HEIGHTS[] = {1, 2, 3, 4, 5, 9};
    for (const StripPage& page : STRIP_PAGES) {
        SCOPED_TRACE(page.what);
        StripFill f(page);
        for (int n = 1; n <= 40; ++n)
            for (int h : HEIGHTS) {
                // Every alignment from the left edge on, and flush with the right edge.
                std::vector<int> lefts = {0, 1, 2, 3, 4, 5, 6, 7, page.width - n};
                for (int x0 : lefts) {
                    const int y0 = (n + x0) % 2 ? 0 : page.height - h; // at the top or the bottom
                    ASSERT_TRUE(f.fills_only(x0, y0, x0 + n, y0 + h));
                    ASSERT_TRUE(f.fills_only(x0, 1, x0 + n, 1 + h));
                }
            }
        for (int y0 = 0; y0 < 3; ++y0)
            for (int y1 = y0 + 1; y1 <= page.height; ++y1)
                ASSERT_TRUE(f.fills_only(0, y0, page.width, y1));
    }
}

// The wider strips, as cells and the background across a goggles' page leave them: one band of
// up to thirty-two blocks, or bands of sixty-four side by side and then narrower ones, whatever
// the width leaves over.
TEST(CanvasStrips, WideStripsFillExactlyTheirWords) {
    const StripPage page = {"rows as wide as a page", 1288, 1280, 4, 0};
    StripFill f(page);
    // Every band of the table from sixteen blocks up, then 64, 65, 96, 97, 128, 129, 159 and the
    // most past the first boundary.
    std::vector<int> widths;
    for (int blocks = 16; blocks <= 33; ++blocks) widths.push_back(8 * blocks);
    for (int n : {512, 520, 768, 776, 1024, 1032, 1272, 1280}) widths.push_back(n);
    for (int n : widths)
        for (int x0 = 0; x0 < 4 && x0 + n <= page.width; ++x0)
            for (int extra : {0, 3, 5}) {
                const int x1 = std::min(x0 + n + extra, page.width);
                ASSERT_TRUE(f.fills_only(x0, 1, x1, 2));
                ASSERT_TRUE(f.fills_only(x0, 0, x1, 3));
            }
}

// The clear of a settled plan: the page less every opaque box, with rectangles nested in others,
// alike, overlapping, empty, and text on them or on the page, which the settling decides.
TEST_F(ModelTest, ClearOfASettledPlanLeavesOutEveryOpaqueBox) {
    std::mt19937 rng(2527);
    for (int t = 0; t < 30; ++t) {
        use_scale(1.5);
        auto plan = std::make_unique<CanvasPlan>();
        plan->count = static_cast<int>(rng() % 60);
        for (int k = 0; k < plan->count; ++k) {
            CanvasBox& b = plan->boxes[k];
            const int pick = static_cast<int>(rng() % 4);
            if (k > 0 && pick == 0) { // within or alike an earlier box
                const CanvasBox& o = plan->boxes[rng() % k];
                const int w = std::max(o.x1 - o.x0, 1), h = std::max(o.y1 - o.y0, 1);
                b.x0 = o.x0 + static_cast<int>(rng() % w) * static_cast<int>(rng() % 2);
                b.y0 = o.y0 + static_cast<int>(rng() % h) * static_cast<int>(rng() % 2);
                b.x1 = rng() % 2 ? o.x1 : b.x0 + static_cast<int>(rng() % w);
                b.y1 = rng() % 2 ? o.y1 : b.y0 + static_cast<int>(rng() % h);
            } else {
                b.x0 = static_cast<int>(rng() % 1900), b.y0 = static_cast<int>(rng() % 1060);
                const int extent = pick == 1 ? 900 : 120;
                b.x1 = b.x0 + static_cast<int>(rng() % extent) - 2;
                b.y1 = b.y0 + static_cast<int>(rng() % extent) - 2;
            }
            b.x1 = std::min(b.x1, 1920), b.y1 = std::min(b.y1, 1080); // boxes lie on the page
            b.rect = rng() % 3 != 0;
            b.composable = !b.rect && rng() % 4 != 0;
            b.color = INK;
        }
        canvas_plan_settle(plan.get(), INK);
        SCOPED_TRACE(::testing::Message() << "case " << t << ": " << plan->count << " boxes");
        std::fill(mem.begin(), mem.end(), UNTOUCHED);
        std::vector<uint32_t> want = mem;
        for (int row = 0; row < 1080; ++row)
            std::fill_n(&want[(GUARD_ROWS + row) * STRIDE], 1920, INK);
        for (int k = 0; k < plan->count; ++k) {
            const CanvasBox& b = plan->boxes[k];
            if (b.opaque)
                for (int row = b.y0; row < b.y1; ++row)
                    std::fill(&want[(GUARD_ROWS + row) * STRIDE + b.x0],
                              &want[(GUARD_ROWS + row) * STRIDE + b.x1], UNTOUCHED);
        }
        c.plan = plan.get();
        canvas_clear(&c, INK);
        c.plan = nullptr;
        ASSERT_TRUE(mem == want);
    }
}

// The first pass records each call with what it was called with, text copied; what does not fit
// leaves the plan overflowed, and the primitives then draw as without a plan.
TEST_F(CanvasTest, APlanRecordsEachCallUntilItIsFull) {
    use_scale(1.0);
    auto plan = std::make_unique<CanvasPlan>();
    c.plan = plan.get();
    canvas_clear(&c, INK);
    canvas_fill_rect(&c, 1, 2, 3, 4, INK);
    canvas_ring(&c, 50, 60, 7, INK);
    canvas_disc(&c, 80, 90, 5, INK);
    char text[] = "abc";
    ASSERT_TRUE(canvas_plan_note(&c, CanvasBox{}, {CanvasCall::TEXT, 5, 6, 2, 0, INK, 0}, text));
    text[0] = 'x'; // the record holds a copy
    ASSERT_EQ(plan->count, 4);
    ASSERT_EQ(plan->call_count, 5);
    const CanvasCall::Kind kinds[] = {CanvasCall::CLEAR, CanvasCall::RECT, CanvasCall::RING,
                                      CanvasCall::DISC, CanvasCall::TEXT};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(plan->calls[i].kind, kinds[i]) << "call " << i;
    EXPECT_EQ(plan->calls[1].a, 1);
    EXPECT_EQ(plan->calls[1].d, 4);
    EXPECT_EQ(plan->calls[3].c, 5);
    EXPECT_STREQ(plan->text + plan->calls[4].text, "abc");
    EXPECT_FALSE(plan->overflow);
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint32_t w) { return w == UNTOUCHED; }));
    // Text beyond what the record holds.
    const std::string long_text(CanvasPlan::TEXT_BYTES, 't');
    canvas_plan_note(&c, CanvasBox{}, {CanvasCall::TEXT, 0, 0, 1, 0, INK, 0}, long_text.c_str());
    EXPECT_TRUE(plan->overflow);
    c.plan = nullptr;
}

// What a settled plan says of each box: the last box after it that meets it, as comparing every
// pair finds, for boxes side by side, nested, overlapping, empty and off the page.
TEST(CanvasPlan, LastOverIsTheLastLaterBoxThatMeetsEachBox) {
    std::mt19937 rng(2526);
    auto box = [&] {
        CanvasBox b{};
        b.x0 = static_cast<int>(rng() % 2000) - 40;
        b.y0 = static_cast<int>(rng() % 1160) - 40;
        int extent = rng() % 3 ? 60 : 700;
        b.x1 = b.x0 + static_cast<int>(rng() % extent) - 3;
        b.y1 = b.y0 + static_cast<int>(rng() % extent) - 3;
        b.rect = rng() % 2 != 0;
        b.composable = !b.rect;
        return b;
    };
    auto meet = [](const CanvasBox& a, const CanvasBox& b) {
        return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
    };
    for (int t = 0; t < 60; ++t) {
        auto plan = std::make_unique<CanvasPlan>();
        plan->count = t == 0 ? CanvasPlan::MAX_BOXES : static_cast<int>(rng() % 120);
        for (int k = 0; k < plan->count; ++k) plan->boxes[k] = box();
        canvas_plan_settle(plan.get(), 0xff1a2230);
        for (int k = 0; k < plan->count; ++k) {
            int last = k;
            for (int j = k + 1; j < plan->count; ++j)
                if (meet(plan->boxes[k], plan->boxes[j])) last = j;
            ASSERT_EQ(plan->boxes[k].last_over, last) << "case " << t << ", box " << k;
        }
    }
}

// Which boxes of a frame's plan are opaque: every rectangle; text only where what lies under its
// box is known and nothing drawn after it meets the box.
TEST(CanvasPlan, TextIsOpaqueOnlyWhereWhatLiesUnderItIsKnown) {
    constexpr uint32_t PAGE = 0xff1a2230, WELL = 0xff141c28;
    auto rect = [](int x0, int y0, int x1, int y1) {
        return CanvasBox{x0, y0, x1, y1, WELL, 0, true, false, false, 0};
    };
    auto text = [](int x0, int y0, int x1, int y1) {
        return CanvasBox{x0, y0, x1, y1, 0, 0, false, true, false, 0};
    };
    const CanvasBox ring{100, 100, 200, 200, 0, 0, false, false, false, 0};
    struct Case {
        const char* what;
        std::vector<CanvasBox> boxes;
        int text; // the box asked about
        bool opaque;
        uint32_t background;
    };
    const Case cases[] = {
        {"alone on the page", {rect(0, 0, 10, 10), text(20, 20, 90, 40)}, 1, true, PAGE},
        {"wholly on a rectangle", {rect(10, 10, 300, 300), text(20, 20, 90, 40)}, 1, true, WELL},
        {"on the last rectangle under it",
         {rect(0, 0, 20, 20), rect(10, 10, 300, 300), text(20, 20, 90, 40)},
         2,
         true,
         WELL},
        {"half on a rectangle", {rect(50, 10, 300, 300), text(20, 20, 90, 40)}, 1, false, 0},
        {"on a ring", {rect(10, 10, 300, 300), ring, text(120, 120, 190, 140)}, 2, false, 0},
        {"under a later rectangle", {text(20, 20, 90, 40), rect(80, 30, 100, 50)}, 0, false, 0},
        {"under later text", {text(20, 20, 90, 40), text(80, 30, 100, 50)}, 0, false, 0},
        {"over earlier text", {text(20, 20, 90, 40), text(80, 30, 100, 50)}, 1, false, 0},
        {"that cannot be drawn whole",
         {{20, 20, 90, 40, 0, 0, false, false, false, 0}},
         0,
         false,
         0},
        {"empty", {text(20, 20, 20, 40)}, 0, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto plan = std::make_unique<CanvasPlan>();
        for (const CanvasBox& b : k.boxes) plan->boxes[plan->count++] = b;
        canvas_plan_settle(plan.get(), PAGE);
        EXPECT_EQ(plan->boxes[k.text].opaque, k.opaque);
        if (k.opaque) {
            EXPECT_EQ(plan->boxes[k.text].background, k.background);
        }
        for (int i = 0; i < plan->count; ++i) {
            EXPECT_TRUE(!plan->boxes[i].rect || plan->boxes[i].opaque) << "rectangle " << i;
        }
    }
    // More boxes than a plan holds: every primitive draws as it would without one.
    auto full = std::make_unique<CanvasPlan>();
    full->count = CanvasPlan::MAX_BOXES;
    full->overflow = true;
    full->boxes[0] = rect(0, 0, 10, 10);
    canvas_plan_settle(full.get(), PAGE);
    EXPECT_FALSE(full->boxes[0].opaque);
}
