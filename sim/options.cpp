/*
 * Turns the command line into a SimOptions, or into a reason why it cannot be used.
 * sim_parse_options resets the record and steps a ToolArgs through argv; parse_option matches each
 * argument and stores its value. Errors gather in that shared ToolArgs instead of being returned,
 * and the final result is read from it. Nothing is applied to the emulated goggles here: main does
 * that afterwards from the filled record.
 */
#include "sim/options.h"

#include "tools/common/tool.h"

#include <cstdio>
#include <cstring>

const char SIM_USAGE[] =
    "usage: pelian-sim [--size WxH] [--smem BYTES] [--virtual-height LINES] [--start-yoffset N] "
    "[--refuse-unlock] [--fail-pans N] [--mode normal|hdmi|av|unknown|absent] [--keys SCRIPT] "
    "[--no-keys] [--no-buzzer] [--run-ms N] [--pause-at MS] [--png FILE] [--trace FILE] "
    "[--window] [--window-full-size] [--virtual-time]";

// The ranges and defaults here are plain text, tied by nothing to the limits in parse_option or
// the initialisers in SimOptions: a change to either must be made here too.
const char SIM_HELP[] =
    "  --size WxH              the display, W 1-1920, H 1-4096 (1920x1080)\n"
    "  --smem BYTES            framebuffer memory, 0-4294967295 (24883200: three pages of "
    "1920x1080)\n"
    "  --virtual-height LINES  the driver's virtual height at start, 0-8192 (2160)\n"
    "  --start-yoffset N       the line shown at start, 0-4096 (0)\n"
    "  --refuse-unlock         the driver refuses the larger virtual height (off)\n"
    "  --fail-pans N           the next N frame pans fail with EINVAL, 0-1000000000 (0)\n"
    "  --mode NAME             the video chip's mode: normal, hdmi, av, unknown; absent: no I2C "
    "(normal)\n"
    "  --keys SCRIPT           keys held: NAME@FROM-TO[,...], NAME play, middle or a raw count "
    "0-1023, FROM and TO ms since start 0-1099511627776, no two spans at once (none)\n"
    "  --no-keys               no /dev/mem: the program runs without keys (off)\n"
    "  --no-buzzer             no PWM chip: the program runs silent (off)\n"
    "  --run-ms N              the orderly exit after N ms of the program's time, 0-1099511627776 "
    "(until a signal)\n"
    "  --pause-at MS           SIGSTOP at the first sleep at or after MS ms, 0-1099511627776 "
    "(never)\n"
    "  --png FILE              the last frame on screen, written at exit (none)\n"
    "  --trace FILE            every device call with its time, as it happens (none)\n"
    "  --window                the screen live in a window half its size (off)\n"
    "  --window-full-size      the window at the framebuffer's own size (off)\n"
    "  --virtual-time          the emulated clock, as fast as the machine allows (real time)\n"
    "  --help                  this text\n";

namespace {

// Splits at the first x: "1920x1080" gives "1920", copied out, and "1080", read in place. The
// outputs are written only once both numbers have passed, so a refused size leaves them as they
// were.
bool parse_size(const char* s, uint32_t* w, uint32_t* h) {
    const char* x = s ? std::strchr(s, 'x') : nullptr;
    // At most 10 characters are copied, so the zeroed 12-byte wtext stays terminated.
    if (!x || x == s || x - s > 10) return false;
    char wtext[12] = {};
    std::memcpy(wtext, s, static_cast<size_t>(x - s));
    uint64_t wv = 0, hv = 0;
    // The framebuffer line holds 1920 pixels; a larger screen cannot be described.
    if (!tool_parse_u64(wtext, 1920, &wv) || !tool_parse_u64(x + 1, 4096, &hv) || wv == 0 ||
        hv == 0)
        return false;
    *w = static_cast<uint32_t>(wv);
    *h = static_cast<uint32_t>(hv);
    return true;
}

void parse_option(ToolArgs& args, SimOptions* opts) {
    if (args.is("--help")) {
        opts->help = args.help();
    } else if (args.is("--size")) {
        if (!parse_size(args.value(), &opts->width, &opts->height)) args.bad();
    } else if (args.is("--smem")) {
        // 0 is an accepted size, so smem_set, not the value, tells main whether to replace the
        // model's own length.
        opts->smem_set = args.number(0, UINT32_MAX, &opts->smem);
    } else if (args.is("--virtual-height")) {
        args.number(0, 8192, &opts->virtual_height);
    } else if (args.is("--start-yoffset")) {
        args.number(0, 4096, &opts->start_yoffset);
    } else if (args.is("--fail-pans")) {
        // The limit keeps the count within an int.
        args.number(0, 1000000000, &opts->fail_pans);
    } else if (args.is("--mode")) {
        if (!emu_i2c_mode_named(args.value(), &opts->mode)) args.bad();
    } else if (args.is("--keys")) {
        // The text is kept beside the parsed spans because the check against --no-keys looks at
        // it.
        opts->keys = args.value();
        char why[256];
        opts->key_count =
            emu_adc_parse_keys(opts->keys, opts->key_spans, EMU_ADC_MAX_SCRIPT, why, sizeof why);
        // A negative count means a bad script, with the reason in why.
        if (opts->key_count < 0) args.fail("bad --keys: %s", why);
    } else if (args.is("--run-ms")) {
        // Values start at 0, which leaves the default -1 free to mean no limit; --run-ms 0 stops
        // at the first sleep that finds the stop handler installed.
        args.number(0, UINT64_C(1) << 40, &opts->run_ms);
    } else if (args.is("--pause-at")) {
        args.number(0, UINT64_C(1) << 40, &opts->pause_at);
    } else if (args.is("--png")) {
        opts->png = args.text();
    } else if (args.is("--trace")) {
        opts->trace = args.text();
    } else if (args.is("--refuse-unlock")) {
        opts->refuse_unlock = args.flag();
    } else if (args.is("--no-keys")) {
        opts->no_keys = args.flag();
    } else if (args.is("--no-buzzer")) {
        opts->no_buzzer = args.flag();
    } else if (args.is("--window")) {
        opts->window = args.flag();
    } else if (args.is("--window-full-size")) {
        // Sets both fields, so it opens the window without --window.
        opts->window = opts->window_full_size = args.flag();
    } else if (args.is("--virtual-time")) {
        opts->virtual_time = args.flag();
    } else {
        args.unknown();
    }
}

} // namespace

bool sim_parse_options(int argc, char** argv, SimOptions* opts, char* err, size_t err_len) {
    *opts = {};
    ToolArgs args{argc, argv};
    while (args.next()) parse_option(args, opts);
    // Checked after the loop, so the order of the two options does not matter, and only while no
    // error stands, so an earlier reason is kept.
    if (args.ok() && opts->keys && opts->no_keys)
        args.fail("--keys and --no-keys exclude each other");
    if (args.ok()) return true;
    std::snprintf(err, err_len, "%s", args.error.c_str());
    return false;
}
