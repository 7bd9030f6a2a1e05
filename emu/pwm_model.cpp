#include "emu/emu.h"

#include <cerrno>
#include <cstring>

EmuPwmConfig emu_pwm;

namespace {

constexpr const char* PWM_PATHS[EMU_PWM_FILE_COUNT] = {
    "/sys/class/pwm/pwmchip0/export",
    "/sys/class/pwm/pwmchip0/pwm7/enable",
    "/sys/class/pwm/pwmchip0/pwm7/duty_cycle",
    "/sys/class/pwm/pwmchip0/pwm7/period",
};
constexpr const char* PWM_NAMES[EMU_PWM_FILE_COUNT] = {"export", "enable", "duty_cycle", "period"};
constexpr int PWM_MAX_HANDED_OUT = 64;

struct PwmModel {
    EmuPwmState state;
    EmuPwmStats stats;
    uint64_t writes = 0;
    EmuPwmWrite log[EMU_PWM_LOG] = {};
    int handed_out[PWM_MAX_HANDED_OUT] = {};
    int handed_out_len = 0;
    bool started = false;
};

PwmModel model;

const char* errno_name(int e) {
    switch (e) {
    case EBUSY:
        return "EBUSY";
    case EINVAL:
        return "EINVAL";
    case ENOENT:
        return "ENOENT";
    default:
        return "error";
    }
}

// Decimal text with at most one trailing newline, as the kernel's parser takes it.
bool parse_u32(const char* text, size_t len, uint32_t* value) {
    if (len && text[len - 1] == '\n') len--;
    if (len == 0 || len > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

int apply_write(EmuPwmFile file, const char* text, size_t len) {
    uint32_t v = 0;
    if (!parse_u32(text, len, &v)) return EINVAL;
    EmuPwmState& s = model.state;
    switch (file) {
    case EMU_PWM_FILE_EXPORT:
        if (v != EMU_PWM_CHANNEL || emu_pwm.mode == EMU_PWM_EXPORT_EINVAL) return EINVAL;
        if (s.exported) return EBUSY;
        s.exported = true;
        return 0;
    case EMU_PWM_FILE_ENABLE:
        if (v > 1 || (v == 1 && s.period_ns == 0)) return EINVAL;
        s.enable = v;
        return 0;
    case EMU_PWM_FILE_DUTY:
        if (v > s.period_ns) return EINVAL;
        s.duty_ns = v;
        return 0;
    case EMU_PWM_FILE_PERIOD:
        if (v < s.duty_ns) return EINVAL;
        s.period_ns = v;
        return 0;
    default:
        return EINVAL;
    }
}

// The configuration takes effect when the program first looks, so a test may set it after
// emu_reset: an earlier run may have left the channel exported.
void start_if_needed() {
    if (model.started) return;
    model.started = true;
    model.state.exported =
        emu_pwm.mode == EMU_PWM_EXPORT_EBUSY || emu_pwm.mode == EMU_PWM_EXPORT_EBUSY_OPEN;
}

} // namespace

const char* emu_pwm_path(EmuPwmFile file) {
    return file < EMU_PWM_FILE_COUNT ? PWM_PATHS[file] : "";
}
const char* emu_pwm_name(EmuPwmFile file) {
    return file < EMU_PWM_FILE_COUNT ? PWM_NAMES[file] : "";
}

void emu_pwm_reset() {
    emu_pwm = {};
    model = {};
}

uint64_t emu_pwm_write_total() {
    return model.writes;
}

EmuPwmWrite emu_pwm_write_at(uint64_t index) {
    if (index >= model.writes || model.writes - index > EMU_PWM_LOG)
        return {EMU_PWM_FILE_COUNT, "", EINVAL, 0};
    return model.log[index % EMU_PWM_LOG];
}

EmuPwmState emu_pwm_state() {
    start_if_needed();
    return model.state;
}

EmuPwmStats emu_pwm_stats() {
    EmuPwmStats stats = model.stats;
    stats.open_files = 0;
    for (int i = 0; i < model.handed_out_len; i++)
        if (emu_fd_device(model.handed_out[i]) == EMU_DEV_PWM) stats.open_files++;
    return stats;
}

int emu_pwm_open(const char* path, int flags) {
    model.stats.open_attempts++;
    model.stats.open_flags = flags;
    start_if_needed();

    int file = EMU_PWM_FILE_COUNT;
    for (int f = 0; f < EMU_PWM_FILE_COUNT; f++)
        if (std::strcmp(path, PWM_PATHS[f]) == 0) file = f;
    int error = 0;
    if (file == EMU_PWM_FILE_COUNT || emu_pwm.mode == EMU_PWM_MISSING)
        error = ENOENT;
    else if (file == EMU_PWM_FILE_EXPORT && emu_pwm.mode == EMU_PWM_EXPORT_EBUSY_OPEN)
        error = EBUSY;
    else if (file != EMU_PWM_FILE_EXPORT && !model.state.exported)
        error = ENOENT;
    if (error) {
        emu_trace("open %s -> %s", path, errno_name(error));
        errno = error;
        return -1;
    }
    int fd = emu_fd_open(EMU_DEV_PWM, file, -1);
    if (fd < 0) return -1;
    model.stats.opens++;
    // Forget descriptors that were closed, then remember this one.
    int kept = 0;
    for (int i = 0; i < model.handed_out_len; i++)
        if (emu_fd_device(model.handed_out[i]) == EMU_DEV_PWM && model.handed_out[i] != fd)
            model.handed_out[kept++] = model.handed_out[i];
    if (kept < PWM_MAX_HANDED_OUT) model.handed_out[kept++] = fd;
    model.handed_out_len = kept;
    return fd;
}

ssize_t emu_pwm_write(int sub, const void* buf, size_t len) {
    auto file = static_cast<EmuPwmFile>(sub);
    const char* text = static_cast<const char*>(buf);
    EmuPwmWrite& entry = model.log[model.writes % EMU_PWM_LOG];
    entry = {file, "", 0, emu_clock_us()};
    size_t kept = len < EMU_PWM_TEXT - 1 ? len : EMU_PWM_TEXT - 1;
    std::memcpy(entry.text, text, kept);
    entry.text[kept] = '\0';
    entry.error = apply_write(file, text, len);
    model.writes++;
    if (entry.error) {
        emu_trace("pwm %s %s -> %s", emu_pwm_path(file), entry.text, errno_name(entry.error));
        errno = entry.error;
        return -1;
    }
    emu_trace("pwm %s %s", emu_pwm_path(file), entry.text);
    return static_cast<ssize_t>(len);
}
