#include "app/diagnostics_view.h"

#include "app/screen_layout.h"
#include "app/timing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A line written piece by piece as vsnprintf would write the whole of it: what fits, always
// terminated. printf's machinery costs more on the goggles' core than the lines it writes (about
// a sixth of a diagnostics frame), and every piece here is a string or an integer. A line of a
// full page has no buffer and keeps nothing.
class LineText {
  public:
    explicit LineText(char* buf) : buf_(buf) {
        if (buf_) buf_[0] = '\0';
    }
    LineText& text(const char* s) { return bytes(s, std::strlen(s)); }
    // At most max bytes of s, up to its end: printf's "%.*s".
    LineText& text(const char* s, size_t max) { return bytes(s, strnlen(s, max)); }
    LineText& bytes(const char* s, size_t n) {
        len_ = buf_ ? screen_append(buf_, SIZE, len_, s, n) : len_ + n;
        return *this;
    }
    // "%d", "%ld".
    LineText& number(long v) {
        const unsigned long magnitude = v < 0 ? 0ul - static_cast<unsigned long>(v) : v;
        if (v < 0) bytes("-", 1);
        return digits(magnitude, 10, 1);
    }
    // "%u", "%lu".
    LineText& number(unsigned long v) { return digits(v, 10, 1); }
    LineText& number(unsigned v) { return digits(v, 10, 1); }
    // "%X", or "%0<width>X".
    LineText& hex(unsigned long v, int width = 1) { return digits(v, 16, width); }
    // "%.1f". The scales the pages use are whole tenths, written exactly; any other value as
    // printf writes it.
    LineText& tenths(double v) {
        const double scaled = v * 10;
        if (v >= 0 && v < 1e6 && scaled == static_cast<double>(static_cast<long>(scaled))) {
            const long t = static_cast<long>(scaled);
            return number(t / 10).bytes(".", 1).digits(static_cast<unsigned long>(t % 10), 10, 1);
        }
        char tmp[32];
        const int n = std::snprintf(tmp, sizeof tmp, "%.1f", v);
        return n < 0 ? *this : bytes(tmp, std::min(static_cast<size_t>(n), sizeof tmp - 1));
    }

  private:
    static constexpr size_t SIZE = SCREEN_LINE_BYTES;
    LineText& digits(unsigned long v, unsigned base, int width) {
        char out[24];
        int k = 0;
        do {
            out[k++] = "0123456789ABCDEF"[v % base];
            v /= base;
        } while (v != 0);
        while (k < width && k < static_cast<int>(sizeof out)) out[k++] = '0';
        char in_order[24];
        for (int i = 0; i < k; ++i) in_order[i] = out[k - 1 - i];
        return bytes(in_order, static_cast<size_t>(k));
    }
    char* buf_;
    size_t len_ = 0;
};

// Each line goes one step below the one before it, the first at the top of the body: a line the
// state leaves out moves everything below it up.
LineText add(DiagPage* page, uint32_t color) {
    if (page->count >= DIAG_MAX_LINES) return LineText(nullptr);
    DiagLine* line = &page->lines[page->count];
    line->y = BODY_TOP + DIAG_LINE_STEP * page->count;
    page->count++;
    line->color = color;
    return LineText(line->text);
}

void compose_shared(DiagPage* page, const ViewState* v, const SharedInputState* s) {
    if (s->open_failed)
        add(page, COLOR_WHITE)
            .text("shared sock : OPEN FAILED (errno ")
            .number(long{s->open_errno})
            .text(") - shared view disabled");
    else
        add(page, COLOR_WHITE)
            .text("shared sock : bound ephemeral OK   broker 127.0.0.1:")
            .number(long{BROKER_PORT});

    if (v->shared_age_ms >= 0)
        add(page, COLOR_WHITE)
            .text("shared in   : ")
            .text(s->live ? "LIVE" : "stale")
            .text(", last packet ")
            .number(static_cast<long>(v->shared_age_ms))
            .text(" ms ago (")
            .number(long{SHARED_FRESH_MS})
            .text(" ms window)");
    else
        add(page, COLOR_WHITE)
            .text("shared in   : never received (subscribe PNSB every ")
            .number(long{SHARED_SUBSCRIBE_MS})
            .text(" ms)");

    // Without a subscriber socket there is no bridge line.
    if (s->open_failed) return;
    if (s->heartbeat == Heartbeat::None)
        add(page, COLOR_AMBER).text("bridge      : NO HEARTBEAT (Ravelink not running?)");
    else if (s->age_ms < 0)
        add(page, COLOR_SKY).text("bridge      : waiting for the first broker datagram");
    else
        // The datagram the heartbeat was judged by: one the sequence rules held back is newer
        // than the record shown.
        add(page, COLOR_SKY)
            .text("bridge      : heartbeat OK (last datagram ")
            .number(static_cast<long>(s->heard_age_ms))
            .text(" ms ago)");
}

} // namespace

void diag_compose(DiagPage* page, const ViewState* v, const DiagSources& from) {
    const SharedInputState* s = from.shared;
    const LegacyLinkState* l = from.legacy;
    const FramePages* fp = from.pages;
    const RenderStats* rs = from.stats;
    page->count = 0;
    add(page, COLOR_WHITE).text("source      : ").text(screen_source_name(v->source));
    add(page, COLOR_WHITE)
        .text("profile     : ")
        .text(v->profile == Profile::Gamepad ? "Gamepad" : "RC");
    compose_shared(page, v, s);

    if (v->taps_session != 0)
        add(page, COLOR_WHITE)
            .text("shared sess : 0x")
            .hex(static_cast<unsigned>(v->taps_session), 8)
            .text("  seq ")
            .number(static_cast<unsigned>(s->seq))
            .text("  flags 0x")
            .hex(static_cast<unsigned>(s->flags))
            .text("  blocked ")
            .number(long{static_cast<int>(s->blocked)});
    else
        add(page, COLOR_WHITE).text("shared sess : -");
    add(page, COLOR_WHITE)
        .text("shared taps : ")
        .number(static_cast<unsigned long>(screen_taps_total(v->taps)))
        .text(" total this session (per-button: main view)");

    if (l->fd >= 0)
        add(page, COLOR_WHITE)
            .text("legacy sock : bound 0.0.0.0:")
            .number(long{RCLINK_PORT})
            .text(" (bind failures ")
            .number(long{static_cast<int>(l->bind_failures)})
            .text(")");
    else
        add(page, COLOR_WHITE)
            .text("legacy sock : NOT BOUND (failures ")
            .number(long{static_cast<int>(l->bind_failures)})
            .text(") - retrying ")
            .number(long{RCLINK_REBIND_MS})
            .text(" ms");
    add(page, COLOR_WHITE)
        .text("legacy pkt  : accepted ")
        .number(static_cast<unsigned>(l->accepted))
        .text("  rejected ")
        .number(static_cast<unsigned>(l->rejected));
    if (v->legacy_age_ms >= 0)
        add(page, COLOR_WHITE)
            .text("legacy in   : ")
            .text(v->legacy_age_ms <= LEGACY_FRESH_MS ? "fresh" : "stale")
            .text(", last packet ")
            .number(static_cast<long>(v->legacy_age_ms))
            .text(" ms ago (")
            .number(long{LEGACY_FRESH_MS})
            .text(" ms window)");
    else
        add(page, COLOR_WHITE).text("legacy in   : never received");
    add(page, COLOR_WHITE).text("legacy peer : ").text(l->peer, sizeof l->peer);
    add(page, COLOR_WHITE)
        .text("mirror guard: shared ever usable ")
        .number(long{static_cast<int>(v->shared_ever_usable)})
        .text(" - loopback copies cannot mask loss");
    add(page, COLOR_GREY)
        .text("arbitration : shared > legacy direct > mirror (until shared works)");

    if (s->open_failed)
        add(page, COLOR_AMBER)
            .text("NOTE: shared socket open failed - only legacy RC-LINK is monitored");
    if (l->bind_failures != 0)
        add(page, COLOR_AMBER).text("NOTE: legacy bind failures detected (port busy?)");
    add(page, COLOR_SKY)
        .text("render      : ")
        .number(long{fp->width})
        .text("x")
        .number(long{fp->height})
        .text(" scale ")
        .tenths(fp->scale)
        .text("  ")
        .text(fp->dual ? "dual @1080/@2160" : "single @1080")
        .text("  frames ")
        .number(static_cast<unsigned>(rs->frames))
        .text("  max ")
        .number(static_cast<long>(rs->max_ms))
        .text(" ms avg ")
        .number(static_cast<long>(rs->avg_ms))
        .text(" ms");
    add(page, COLOR_SKY)
        .text("keys        : hold PLAY ")
        .number(long{EXIT_HOLD_MS / 1000})
        .text(" s = exit   short MIDDLE = this view");
}

void draw_diagnostics_view(Canvas* c, const BitmapFont* f, const ViewState* view,
                           const DiagSources& from) {
    DiagPage page;
    diag_compose(&page, view, from);
    for (int i = 0; i < page.count; ++i) {
        const DiagLine& line = page.lines[i];
        draw_text(c, f, line.text, CONTENT_X, line.y, 1, line.color);
    }
}
