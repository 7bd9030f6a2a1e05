/*
 * Turns the logged PWM writes and ADC accesses of the emulated goggles into text lines. A test can
 * note a total, drive the device, then ask for the entries from that total on; a start at or past
 * the end gives an empty list.
 */
#include "device_log.h"

#include "emu/emu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::vector<std::string> pwm_writes_since(const EmuGoggles& goggles, uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t i = first; i < emu_pwm_write_total(goggles.pwm_model); i++) {
        EmuPwmWrite w = emu_pwm_write_at(goggles.pwm_model, i);
        std::string line = std::string(emu_pwm_name(w.file)) + " " + w.text;
        if (w.error) line += std::string(" -> ") + strerrorname_np(w.error);
        out.push_back(line);
    }
    return out;
}

uint64_t adc_access_total(const EmuGoggles& goggles) {
    // Reads and writes share one index: 5 reads and 3 writes make 8 entries, numbered 0 to 7.
    return goggles.adc_model.stats.reads + goggles.adc_model.stats.writes;
}

std::vector<std::string> adc_accesses_since(const EmuGoggles& goggles, uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t i = first; i < adc_access_total(goggles); i++) {
        EmuAdcAccess a = emu_adc_access_at(goggles.adc_model, i);
        char line[48];
        std::snprintf(line, sizeof line, "%c 0x%03x = %u", a.kind, a.offset, a.value);
        out.push_back(line);
    }
    return out;
}
