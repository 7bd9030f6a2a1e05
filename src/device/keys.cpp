#include "device/keys.h"

#include "os/os.h"

#include <fcntl.h>
#include <sys/mman.h>

// Searched in this order; the order is the goggles' own and is kept although the nominal
// voltages are not sorted.
const KeyWindow KEY_WINDOWS[8] = {
    {KeyCode::KEY_PLAY, 400},    {KeyCode::KEY_7, 600},  {KeyCode::KEY_0, 800},
    {KeyCode::KEY_1, 1600},      {KeyCode::KEY_3, 1200}, {KeyCode::KEY_2, 1000},
    {KeyCode::KEY_MIDDLE, 1400}, {KeyCode::KEY_5, 1800},
};

namespace {

constexpr uint32_t KEY_REG_VALUE = 6;      // control, mode and start registers
constexpr uint32_t KEY_TIMING_VALUE = 140; // 0x8C
constexpr uint32_t KEY_SETTLE_RAW = 115;   // about 202 mV: below every key window
constexpr unsigned KEY_SETTLE_US = 9000;
constexpr uint32_t KEY_SCALE_MV = 1800;
constexpr uint32_t KEY_SCALE_RAW = 1020; // not 1023 or 1024: the converter's own scale
constexpr int32_t KEY_WINDOW_BELOW = 100;
constexpr int32_t KEY_WINDOW_ABOVE = 99;

volatile uint32_t* reg_at(volatile uint32_t* base, uint32_t offset) {
    return base + offset / sizeof(uint32_t);
}

KeyCode key_for_mv(uint64_t mv) {
    for (const KeyWindow& w : KEY_WINDOWS) {
        uint64_t low = static_cast<uint64_t>(w.nominal_mv - KEY_WINDOW_BELOW);
        uint64_t high = static_cast<uint64_t>(w.nominal_mv + KEY_WINDOW_ABOVE);
        if (mv >= low && mv <= high) return w.code;
    }
    return KeyCode::KEY_NONE;
}

} // namespace

int32_t keys_open(AdcKeys* k) {
    int fd = os_open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) return -1;
    void* block = os_mmap(nullptr, ADC_WINDOW, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                          static_cast<off_t>(ADC_PHYS_BASE));
    if (block == MAP_FAILED) {
        os_close(fd);
        return -1;
    }
    volatile uint32_t* base = static_cast<volatile uint32_t*>(block);
    k->mapping = base;
    k->reg_ctrl = reg_at(base, ADC_REG_CTRL);
    k->reg_mode = reg_at(base, ADC_REG_MODE);
    k->reg_timing = reg_at(base, ADC_REG_TIMING);
    k->reg_start = reg_at(base, ADC_REG_START);
    k->reg_sample = reg_at(base, ADC_REG_SAMPLE);
    // The mapping outlives the descriptor.
    os_close(fd);
    k->open = true;
    return 0;
}

KeyCode keys_read(const AdcKeys* k) {
    if (!k->open) return KeyCode::KEY_NONE;

    // Other users of the converter may have reprogrammed it since the last sample, so it is
    // set up again every time; the read-back of the control register at the end is the only
    // sign that someone did so in between.
    os_reg_write32(k->reg_ctrl, KEY_REG_VALUE);
    os_reg_write32(k->reg_start, KEY_REG_VALUE);
    os_reg_write32(k->reg_timing, KEY_TIMING_VALUE);
    if ((os_reg_read32(k->reg_mode) & 0xFFu) != KEY_REG_VALUE)
        os_reg_write32(k->reg_mode, KEY_REG_VALUE);

    uint32_t raw = os_reg_read32(k->reg_sample);
    if (raw >= KEY_SETTLE_RAW) {
        // A pressed key's voltage is still settling on the first conversion.
        os_usleep(KEY_SETTLE_US);
        raw = os_reg_read32(k->reg_sample);
    }
    if ((os_reg_read32(k->reg_ctrl) & 0xFFu) != KEY_REG_VALUE) return KeyCode::KEY_FAULT;

    // In 64 bits: the 32-bit product wraps from raw 2386093 on and would bring a sample no
    // converter gives back into some key's window (raw 2386263 would read 300 mV, PLAY).
    return key_for_mv(uint64_t{raw} * KEY_SCALE_MV / KEY_SCALE_RAW);
}
