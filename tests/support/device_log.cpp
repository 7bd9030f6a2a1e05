#include "device_log.h"

#include "emu/emu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::vector<std::string> pwm_writes_since(uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t i = first; i < emu_pwm_write_total(); i++) {
        EmuPwmWrite w = emu_pwm_write_at(i);
        std::string line = std::string(emu_pwm_name(w.file)) + " " + w.text;
        if (w.error) line += std::string(" -> ") + strerrorname_np(w.error);
        out.push_back(line);
    }
    return out;
}

uint64_t adc_access_total() {
    return emu_adc_stats().reads + emu_adc_stats().writes;
}

std::vector<std::string> adc_accesses_since(uint64_t first) {
    std::vector<std::string> out;
    for (uint64_t i = first; i < adc_access_total(); i++) {
        EmuAdcAccess a = emu_adc_access_at(i);
        char line[48];
        std::snprintf(line, sizeof line, "%c 0x%03x = %u", a.kind, a.offset, a.value);
        out.push_back(line);
    }
    return out;
}
