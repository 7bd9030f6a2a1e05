#include "sim/options.h"

#include "tools/common/tool.h"

#include <cstdio>
#include <cstdlib>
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

bool parse_mode(const char* s, SimMode* mode) {
    static const struct {
        const char* name;
        SimMode mode;
    } MODES[] = {{"normal", SIM_MODE_NORMAL},
                 {"hdmi", SIM_MODE_HDMI},
                 {"av", SIM_MODE_AV},
                 {"unknown", SIM_MODE_UNKNOWN},
                 {"absent", SIM_MODE_ABSENT}};
    for (const auto& m : MODES)
        if (s && std::strcmp(s, m.name) == 0) {
            *mode = m.mode;
            return true;
        }
    return false;
}

} // namespace

bool sim_parse_options(int argc, char** argv, SimOptions* opts, char* err, size_t err_len) {
    *opts = {};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Both "--opt value" and "--opt=value".
        char name[32] = {};
        const char* value = nullptr;
        const char* eq = std::strchr(arg, '=');
        size_t name_len = eq ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        if (name_len >= sizeof name) name_len = sizeof name - 1;
        std::memcpy(name, arg, name_len);
        if (eq) value = eq + 1;

        auto flag = [&](const char* n) { return std::strcmp(name, n) == 0; };
        auto need_value = [&]() -> const char* {
            if (value) return value;
            if (i + 1 < argc) return argv[++i];
            std::snprintf(err, err_len, "%s needs a value", name);
            return nullptr;
        };
        auto bad = [&](const char* what) {
            std::snprintf(err, err_len, "bad %s '%s'", name, what ? what : "");
            return false;
        };
        auto no_value = [&]() {
            if (!value) return true;
            std::snprintf(err, err_len, "%s takes no value", name);
            return false;
        };

        uint64_t n = 0;
        if (flag("--size")) {
            const char* v = need_value();
            if (!v) return false;
            if (!parse_size(v, &opts->width, &opts->height)) return bad(v);
        } else if (flag("--smem")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, UINT32_MAX, &n)) return bad(v);
            opts->smem_set = true;
            opts->smem = static_cast<uint32_t>(n);
        } else if (flag("--virtual-height")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, 8192, &n)) return bad(v);
            opts->virtual_height = static_cast<uint32_t>(n);
        } else if (flag("--start-yoffset")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, 4096, &n)) return bad(v);
            opts->start_yoffset = static_cast<uint32_t>(n);
        } else if (flag("--fail-pans")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, 1000000000, &n)) return bad(v);
            opts->fail_pans = static_cast<int>(n);
        } else if (flag("--mode")) {
            const char* v = need_value();
            if (!v) return false;
            if (!parse_mode(v, &opts->mode)) return bad(v);
        } else if (flag("--keys")) {
            const char* v = need_value();
            if (!v) return false;
            if (!*v) return bad(v);
            opts->keys = v;
        } else if (flag("--run-ms")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, INT64_C(1) << 40, &n)) return bad(v);
            opts->run_ms = static_cast<int64_t>(n);
        } else if (flag("--pause-at")) {
            const char* v = need_value();
            if (!v) return false;
            if (!tool_parse_u64(v, INT64_C(1) << 40, &n)) return bad(v);
            opts->pause_at = static_cast<int64_t>(n);
        } else if (flag("--png")) {
            const char* v = need_value();
            if (!v) return false;
            if (!*v) return bad(v);
            opts->png = v;
        } else if (flag("--trace")) {
            const char* v = need_value();
            if (!v) return false;
            if (!*v) return bad(v);
            opts->trace = v;
        } else if (flag("--refuse-unlock")) {
            if (!no_value()) return false;
            opts->refuse_unlock = true;
        } else if (flag("--no-keys")) {
            if (!no_value()) return false;
            opts->no_keys = true;
        } else if (flag("--no-buzzer")) {
            if (!no_value()) return false;
            opts->no_buzzer = true;
        } else if (flag("--window")) {
            if (!no_value()) return false;
            opts->window = true;
        } else if (flag("--window-full-size")) {
            if (!no_value()) return false;
            opts->window = true;
            opts->window_full_size = true;
        } else if (flag("--virtual-time")) {
            if (!no_value()) return false;
            opts->virtual_time = true;
        } else {
            std::snprintf(err, err_len, "unknown option '%s'", arg);
            return false;
        }
    }
    if (opts->keys && opts->no_keys) {
        std::snprintf(err, err_len, "--keys and --no-keys exclude each other");
        return false;
    }
    return true;
}
