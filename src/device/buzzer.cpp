#include "device/buzzer.h"

#include "os/os.h"
#include "os/safe_text.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>

namespace {

constexpr char PWM_EXPORT_PATH[] = "/sys/class/pwm/pwmchip0/export";
constexpr char PWM_CHANNEL_PREFIX[] = "/sys/class/pwm/pwmchip0/pwm";
constexpr size_t PWM_PATH_BYTES = 128;
constexpr size_t PWM_NUMBER_BYTES = 32;
constexpr size_t PWM_CHANNEL_BYTES = 8;
constexpr uint32_t NS_PER_S = 1000000000u;

// The paths and values are made with the signal-safe text helpers rather than snprintf because
// buzzer_off runs inside the stop-signal handler.

void channel_attr_path(char (&path)[PWM_PATH_BYTES], const char* attr) {
    size_t pos = safe_put_text(path, 0, sizeof path, PWM_CHANNEL_PREFIX);
    pos = safe_put_int(path, pos, sizeof path, BUZZER_CHANNEL);
    pos = safe_put_text(path, pos, sizeof path, "/");
    safe_put_text(path, pos, sizeof path, attr);
}

// One open, one write, one close. sysfs takes the whole value in one write and a newline is
// not needed; nothing is created or truncated, since the files exist only while the channel
// is exported.
void write_file(const char* path, const char* text, size_t len) {
    int fd = os_open(path, O_WRONLY);
    if (fd < 0) return;
    os_write(fd, text, len);
    os_close(fd);
}

void write_attr(const char* attr, uint32_t value) {
    char path[PWM_PATH_BYTES];
    char text[PWM_NUMBER_BYTES];
    channel_attr_path(path, attr);
    size_t len = safe_put_int(text, 0, sizeof text, value);
    write_file(path, text, len);
}

} // namespace

int32_t buzzer_init(Buzzer* b) {
    char channel[PWM_CHANNEL_BYTES];
    size_t len = safe_put_int(channel, 0, sizeof channel, BUZZER_CHANNEL);
    int fd = os_open(PWM_EXPORT_PATH, O_WRONLY);
    if (fd >= 0) {
        // EBUSY: the channel is exported already (an earlier run, or another program), which
        // is as good as claiming it.
        bool failed = os_write(fd, channel, len) < 0 && errno != EBUSY;
        os_close(fd);
        if (failed) return -1;
    } else if (errno != EBUSY) {
        return -1;
    }
    write_attr("enable", 0);
    write_attr("duty_cycle", 0);
    b->ready = true;
    return 0;
}

void buzzer_off(Buzzer* b) {
    // Duty first: with enable still 1 for a moment the output is already flat.
    write_attr("duty_cycle", 0);
    write_attr("enable", 0);
    b->freq_hz = 0;
}

void buzzer_tone(Buzzer* b, uint32_t hz) {
    if (hz == 0 || !b->ready) return;
    uint32_t period = NS_PER_S / hz;
    // The kernel refuses any state whose duty is longer than its period, so the period goes
    // first: a lower tone must not meet the old, shorter period with its longer duty. A tone
    // more than twice as high as the one playing (a ramp step after a long stall) is the one
    // case where the new period is shorter than the duty in force; then the duty goes first.
    uint32_t duty_in_force = b->freq_hz != 0 ? NS_PER_S / b->freq_hz / 2 : 0;
    if (period < duty_in_force) {
        write_attr("duty_cycle", period / 2);
        write_attr("period", period);
    } else {
        write_attr("period", period);
        write_attr("duty_cycle", period / 2);
    }
    if (b->freq_hz == 0) write_attr("enable", 1);
    b->freq_hz = hz;
}

void buzzer_hold_start(Buzzer* b) {
    buzzer_tone(b, BUZZER_HOLD_START_HZ);
}

void buzzer_hold_ramp(Buzzer* b, uint32_t elapsed_ms) {
    if (!b->ready) return;
    if (elapsed_ms > BUZZER_HOLD_RAMP_MS) elapsed_ms = BUZZER_HOLD_RAMP_MS;
    buzzer_tone(b, BUZZER_HOLD_START_HZ + elapsed_ms * BUZZER_HOLD_RISE_HZ / BUZZER_HOLD_RAMP_MS);
}

void buzzer_hold_stop(Buzzer* b) {
    if (b->freq_hz != 0) buzzer_off(b);
}

void buzzer_final_beep(Buzzer* b) {
    // From silence, so that the beep sets enable again and starts clean.
    if (b->freq_hz != 0) buzzer_off(b);
    if (!b->ready) return;
    buzzer_tone(b, BUZZER_FINAL_HZ);
    os_usleep(BUZZER_FINAL_US);
    buzzer_off(b);
}
