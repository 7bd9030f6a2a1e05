#include "sim/options.h"

#include "tools/common/tool.h"

#include <cstdio>
#include <cstring>

const char SIM_USAGE[] =
    "usage: pelian-sim [--size WxH] [--smem BYTES] [--virtual-height LINES] [--start-yoffset N] "
    "[--refuse-unlock] [--fail-pans N] [--mode normal|hdmi|av|unknown|absent] [--keys SCRIPT] "
    "[--no-keys] [--no-buzzer] [--run-ms N] [--pause-at MS] [--png FILE] [--trace FILE] "
    "[--window] [--window-full-size] [--virtual-time]";

namespace {

bool parse_size(const char* s, uint32_t* w, uint32_t* h) {
    const char* x = s ? std::strchr(s, 'x') : nullptr;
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

// Every option but --help, which stands alone.
void parse_option(ToolArgs& args, SimOptions* opts) {
    if (args.is("--size")) {
        if (!parse_size(args.value(), &opts->width, &opts->height)) args.bad();
    } else if (args.is("--smem")) {
        opts->smem_set = args.number(0, UINT32_MAX, &opts->smem);
    } else if (args.is("--virtual-height")) {
        args.number(0, 8192, &opts->virtual_height);
    } else if (args.is("--start-yoffset")) {
        args.number(0, 4096, &opts->start_yoffset);
    } else if (args.is("--fail-pans")) {
        args.number(0, 1000000000, &opts->fail_pans);
    } else if (args.is("--mode")) {
        if (!emu_i2c_mode_named(args.value(), &opts->mode)) args.bad();
    } else if (args.is("--keys")) {
        opts->keys = args.text();
    } else if (args.is("--run-ms")) {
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
    if (args.ok() && opts->keys && opts->no_keys)
        args.fail("--keys and --no-keys exclude each other");
    if (args.ok()) return true;
    std::snprintf(err, err_len, "%s", args.error.c_str());
    return false;
}
