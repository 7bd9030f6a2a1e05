#include "emu/pwm_model.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* PWM_PATHS[EMU_PWM_FILE_COUNT] = {
    "/sys/class/pwm/pwmchip0/export",
    "/sys/class/pwm/pwmchip0/pwm7/enable",
    "/sys/class/pwm/pwmchip0/pwm7/duty_cycle",
    "/sys/class/pwm/pwmchip0/pwm7/period",
};
constexpr const char* PWM_NAMES[EMU_PWM_FILE_COUNT] = {"export", "enable", "duty_cycle", "period"};
// sysfs hands a store at most one page of what was written, NUL-terminated.
constexpr size_t SYSFS_STORE_MAX = 4096;

// The device a call works on: its record, its configuration and the goggles' shared core.
struct Pwm {
    EmuPwmModel& m;
    const EmuPwmConfig& c;
    EmuCore& core;
};

const char* errno_name(int e) {
    const char* name = ::strerrorname_np(e);
    return name ? name : "error";
}

int digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The kernel's _kstrtoull with base 0: "0x" and a hex digit make hex, another leading 0 octal,
// else decimal; at least one digit, then at most one newline.
int parse_digits(const char* s, uint64_t* value) {
    unsigned base = 10;
    if (s[0] == '0') {
        base = 8;
        if ((s[1] == 'x' || s[1] == 'X') && digit_of(s[2]) < 16) {
            base = 16;
            s += 2;
        }
    }
    const char* first = s;
    uint64_t v = 0;
    bool overflow = false;
    for (int d; (d = digit_of(*s)) < static_cast<int>(base); s++) {
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
        v = v * base + static_cast<unsigned>(d);
    }
    if (overflow) return ERANGE;
    if (s == first) return EINVAL;
    if (*s == '\n') s++;
    if (*s) return EINVAL;
    *value = v;
    return 0;
}

// kstrtou64 / kstrtouint: an optional '+'.
int parse_unsigned(const char* s, uint64_t max, uint64_t* value) {
    if (*s == '+') s++;
    int err = parse_digits(s, value);
    return err ? err : *value > max ? ERANGE : 0;
}

// kstrtoint: an optional '+' or '-'.
int parse_int(const char* s, int64_t* value) {
    uint64_t v = 0;
    if (*s == '-') {
        int err = parse_digits(s + 1, &v);
        if (err) return err;
        if (v > static_cast<uint64_t>(INT_MAX) + 1) return ERANGE;
        *value = -static_cast<int64_t>(v);
        return 0;
    }
    int err = parse_unsigned(s, INT_MAX, &v);
    if (!err) *value = static_cast<int64_t>(v);
    return err;
}

// pwm_apply_state: a period of 0 or a duty cycle longer than the period is refused; a state
// equal to the one in force reaches no driver. *applied says whether the chip was set.
int apply_state(const Pwm& pwm, const EmuPwmState& next, bool* applied) {
    EmuPwmModel& m = pwm.m;
    EmuPwmState& s = m.state;
    if (next.period_ns == 0 || next.duty_ns > next.period_ns) return EINVAL;
    if (next.period_ns == s.period_ns && next.duty_ns == s.duty_ns && next.enable == s.enable)
        return 0;
    s = next;
    m.applied_log[m.applied % EMU_PWM_LOG] = {s.enable, s.duty_ns, s.period_ns,
                                              emu_core_us(pwm.core)};
    m.applied++;
    *applied = true;
    return 0;
}

// export_store: the channel number, then the chip's range, then the request (EBUSY while the
// channel is requested, which an exported one is).
int export_channel(const Pwm& pwm, const char* text) {
    EmuPwmModel& m = pwm.m;
    const EmuPwmConfig& c = pwm.c;
    uint64_t channel = 0;
    int err = parse_unsigned(text, UINT_MAX, &channel);
    if (err) return err;
    if (channel >= EMU_PWM_CHANNELS) return ENODEV;
    if (m.exported & (1u << channel)) return EBUSY;
    if (c.mode == EMU_PWM_EXPORT_EINVAL) return EINVAL;
    m.exported |= 1u << channel;
    if (channel == EMU_PWM_CHANNEL) m.state.exported = true;
    return 0;
}

// One store, given the written text NUL-terminated as sysfs gives it.
int store(const Pwm& pwm, EmuPwmFile file, const char* text, bool* applied) {
    EmuPwmModel& m = pwm.m;
    EmuPwmState next = m.state;
    uint64_t u = 0;
    int64_t i = 0;
    int err = 0;
    switch (file) {
    case EMU_PWM_FILE_EXPORT:
        return export_channel(pwm, text);
    case EMU_PWM_FILE_ENABLE:
        if ((err = parse_int(text, &i))) return err;
        if (i != 0 && i != 1) return EINVAL;
        next.enable = static_cast<uint32_t>(i);
        return apply_state(pwm, next, applied);
    case EMU_PWM_FILE_DUTY:
        if ((err = parse_unsigned(text, UINT64_MAX, &u))) return err;
        next.duty_ns = u;
        return apply_state(pwm, next, applied);
    case EMU_PWM_FILE_PERIOD:
        if ((err = parse_unsigned(text, UINT64_MAX, &u))) return err;
        next.period_ns = u;
        return apply_state(pwm, next, applied);
    default:
        return EINVAL;
    }
}

// The configuration takes effect when the program first looks, so a test may set it after
// making the goggles: an earlier run may have left the channel exported (with no period set).
void start_if_needed(EmuPwmModel& m, const EmuPwmConfig& c) {
    if (m.started) return;
    m.started = true;
    if (c.mode == EMU_PWM_EXPORT_EBUSY || c.mode == EMU_PWM_EXPORT_EBUSY_OPEN) {
        m.exported |= 1u << EMU_PWM_CHANNEL;
        m.state.exported = true;
    }
}

} // namespace

const char* emu_pwm_path(EmuPwmFile file) {
    return file < EMU_PWM_FILE_COUNT ? PWM_PATHS[file] : "";
}
const char* emu_pwm_name(EmuPwmFile file) {
    return file < EMU_PWM_FILE_COUNT ? PWM_NAMES[file] : "";
}

uint64_t emu_pwm_write_total(const EmuPwmModel& m) {
    return m.writes;
}

EmuPwmWrite emu_pwm_write_at(const EmuPwmModel& m, uint64_t index) {
    if (index >= m.writes || m.writes - index > EMU_PWM_LOG)
        return {EMU_PWM_FILE_COUNT, "", EINVAL, 0};
    return m.log[index % EMU_PWM_LOG];
}

uint64_t emu_pwm_applied_total(const EmuPwmModel& m) {
    return m.applied;
}

EmuPwmApplied emu_pwm_applied_at(const EmuPwmModel& m, uint64_t index) {
    if (index >= m.applied || m.applied - index > EMU_PWM_LOG) return {0, 0, 0, 0};
    return m.applied_log[index % EMU_PWM_LOG];
}

EmuPwmState emu_pwm_state(const EmuPwmModel& m, const EmuPwmConfig& c) {
    EmuPwmModel as_started = m;
    start_if_needed(as_started, c);
    return as_started.state;
}

EmuPwmStats emu_pwm_stats(const EmuPwmModel& m, const EmuCore& core) {
    EmuPwmStats stats = m.stats;
    stats.open_files = 0;
    for (int i = 0; i < m.handed_out_len; i++)
        if (emu_core_fd_device(core, m.handed_out[i]) == EMU_DEV_PWM) stats.open_files++;
    return stats;
}

int emu_pwm_open(EmuPwmModel* model, const EmuPwmConfig& c, EmuCore* core, const char* path,
                 int flags) {
    EmuPwmModel& m = *model;
    m.stats.open_attempts++;
    m.stats.open_flags = flags;
    start_if_needed(m, c);

    int file = EMU_PWM_FILE_COUNT;
    for (int f = 0; f < EMU_PWM_FILE_COUNT; f++)
        if (std::strcmp(path, PWM_PATHS[f]) == 0) file = f;
    int error = 0;
    if (file == EMU_PWM_FILE_COUNT || c.mode == EMU_PWM_MISSING)
        error = ENOENT;
    else if (file == EMU_PWM_FILE_EXPORT && c.mode == EMU_PWM_EXPORT_EBUSY_OPEN)
        error = EBUSY;
    else if (file != EMU_PWM_FILE_EXPORT && !m.state.exported)
        error = ENOENT;
    if (error) {
        emu_core_trace(*core, "open %s -> %s", path, errno_name(error));
        errno = error;
        return -1;
    }
    int fd = emu_core_fd_open(core, EMU_DEV_PWM, file, -1);
    if (fd < 0) return -1;
    m.stats.opens++;
    // Forget descriptors that were closed, then remember this one.
    int kept = 0;
    for (int i = 0; i < m.handed_out_len; i++)
        if (emu_core_fd_device(*core, m.handed_out[i]) == EMU_DEV_PWM && m.handed_out[i] != fd)
            m.handed_out[kept++] = m.handed_out[i];
    if (kept < EMU_PWM_MAX_HANDED_OUT) m.handed_out[kept++] = fd;
    m.handed_out_len = kept;
    return fd;
}

ssize_t emu_pwm_write(EmuPwmModel* model, const EmuPwmConfig& c, EmuCore* core, int sub,
                      const void* buf, size_t len) {
    const Pwm pwm{*model, c, *core};
    EmuPwmModel& m = *model;
    auto file = static_cast<EmuPwmFile>(sub);
    if (len > SYSFS_STORE_MAX) len = SYSFS_STORE_MAX;
    char text[SYSFS_STORE_MAX + 1];
    std::memcpy(text, buf, len);
    text[len] = '\0';
    EmuPwmWrite& entry = m.log[m.writes % EMU_PWM_LOG];
    entry = {file, "", 0, emu_core_us(*core)};
    size_t kept = len < EMU_PWM_TEXT - 1 ? len : EMU_PWM_TEXT - 1;
    std::memcpy(entry.text, text, kept);
    entry.text[kept] = '\0';
    bool applied = false;
    entry.error = store(pwm, file, text, &applied);
    m.writes++;
    // A period in ns is a tone's pitch inverted: the trace gives the pitch beside the bytes.
    char pitch[32] = "";
    if (file == EMU_PWM_FILE_PERIOD) {
        char* end = nullptr;
        unsigned long long ns = std::strtoull(entry.text, &end, 10);
        if (end != entry.text && ns > 0)
            std::snprintf(pitch, sizeof pitch, " (%.0f Hz)", 1e9 / static_cast<double>(ns));
    }
    if (entry.error) {
        emu_core_trace(*core, "pwm %s %s%s -> %s", emu_pwm_path(file), entry.text, pitch,
                       errno_name(entry.error));
        errno = entry.error;
        return -1;
    }
    bool unchanged = file != EMU_PWM_FILE_EXPORT && !applied;
    emu_core_trace(*core, "pwm %s %s%s%s", emu_pwm_path(file), entry.text, pitch,
                   unchanged ? " (unchanged)" : "");
    return static_cast<ssize_t>(len);
}
