#include "app/diagnostics_view.h"

#include "app/screen_layout.h"
#include "app/timing.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Each line goes one step below the one before it, the first at the top of the body: a line the
// state leaves out moves everything below it up.
void add(DiagPage* page, uint32_t color, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void add(DiagPage* page, uint32_t color, const char* fmt, ...) {
    if (page->count >= DIAG_MAX_LINES) return;
    DiagLine* line = &page->lines[page->count];
    line->y = BODY_TOP + DIAG_LINE_STEP * page->count;
    page->count++;
    line->color = color;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line->text, sizeof line->text, fmt, ap);
    va_end(ap);
}

void compose_shared(DiagPage* page, const ViewState* v, const SharedInputState* s) {
    if (s->open_failed)
        add(page, COLOR_WHITE, "shared sock : OPEN FAILED (errno %d) - shared view disabled",
            s->open_errno);
    else
        add(page, COLOR_WHITE, "shared sock : bound ephemeral OK   broker 127.0.0.1:%d",
            BROKER_PORT);

    if (v->shared_age_ms >= 0)
        add(page, COLOR_WHITE, "shared in   : %s, last packet %ld ms ago (%d ms window)",
            s->live ? "LIVE" : "stale", static_cast<long>(v->shared_age_ms), SHARED_FRESH_MS);
    else
        add(page, COLOR_WHITE, "shared in   : never received (subscribe PNSB every %d ms)",
            SHARED_SUBSCRIBE_MS);

    // Without a subscriber socket there is no bridge line.
    if (s->open_failed) return;
    if (s->heartbeat == Heartbeat::None)
        add(page, COLOR_AMBER, "bridge      : NO HEARTBEAT (Ravelink not running?)");
    else if (s->age_ms < 0)
        add(page, COLOR_SKY, "bridge      : waiting for the first broker datagram");
    else
        // The datagram the heartbeat was judged by: one the sequence rules held back is newer
        // than the record shown.
        add(page, COLOR_SKY, "bridge      : heartbeat OK (last datagram %ld ms ago)",
            static_cast<long>(s->heard_age_ms));
}

} // namespace

void diag_compose(DiagPage* page, const ViewState* v, const DiagSources& from) {
    const SharedInputState* s = from.shared;
    const LegacyLinkState* l = from.legacy;
    const FramePages* fp = from.pages;
    const RenderStats* rs = from.stats;
    page->count = 0;
    add(page, COLOR_WHITE, "source      : %s", screen_source_name(v->source));
    add(page, COLOR_WHITE, "profile     : %s", v->profile == Profile::Gamepad ? "Gamepad" : "RC");
    compose_shared(page, v, s);

    if (v->taps_session != 0)
        add(page, COLOR_WHITE, "shared sess : 0x%08X  seq %u  flags 0x%X  blocked %d",
            static_cast<unsigned>(v->taps_session), static_cast<unsigned>(s->seq),
            static_cast<unsigned>(s->flags), static_cast<int>(s->blocked));
    else
        add(page, COLOR_WHITE, "shared sess : -");
    add(page, COLOR_WHITE, "shared taps : %lu total this session (per-button: main view)",
        static_cast<unsigned long>(screen_taps_total(v->taps)));

    if (l->fd >= 0)
        add(page, COLOR_WHITE, "legacy sock : bound 0.0.0.0:%d (bind failures %d)", RCLINK_PORT,
            static_cast<int>(l->bind_failures));
    else
        add(page, COLOR_WHITE, "legacy sock : NOT BOUND (failures %d) - retrying %d ms",
            static_cast<int>(l->bind_failures), RCLINK_REBIND_MS);
    add(page, COLOR_WHITE, "legacy pkt  : accepted %u  rejected %u",
        static_cast<unsigned>(l->accepted), static_cast<unsigned>(l->rejected));
    if (v->legacy_age_ms >= 0)
        add(page, COLOR_WHITE, "legacy in   : %s, last packet %ld ms ago (%d ms window)",
            v->legacy_age_ms <= LEGACY_FRESH_MS ? "fresh" : "stale",
            static_cast<long>(v->legacy_age_ms), LEGACY_FRESH_MS);
    else
        add(page, COLOR_WHITE, "legacy in   : never received");
    add(page, COLOR_WHITE, "legacy peer : %.*s", static_cast<int>(sizeof l->peer), l->peer);
    add(page, COLOR_WHITE, "mirror guard: shared ever usable %d - loopback copies cannot mask loss",
        static_cast<int>(v->shared_ever_usable));
    add(page, COLOR_GREY, "arbitration : shared > legacy direct > mirror (until shared works)");

    if (s->open_failed)
        add(page, COLOR_AMBER,
            "NOTE: shared socket open failed - only legacy RC-LINK is monitored");
    if (l->bind_failures != 0)
        add(page, COLOR_AMBER, "NOTE: legacy bind failures detected (port busy?)");
    add(page, COLOR_SKY, "render      : %dx%d scale %.1f  %s  frames %u  max %ld ms avg %ld ms",
        fp->width, fp->height, fp->scale, fp->dual ? "dual @1080/@2160" : "single @1080",
        static_cast<unsigned>(rs->frames), static_cast<long>(rs->max_ms),
        static_cast<long>(rs->avg_ms));
    add(page, COLOR_SKY, "keys        : hold PLAY %d s = exit   short MIDDLE = this view",
        EXIT_HOLD_MS / 1000);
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
