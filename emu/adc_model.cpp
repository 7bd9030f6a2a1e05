#include "emu/emu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

EmuAdcConfig emu_adc;

namespace {

struct AdcModel {
    EmuAdcStats stats;
    EmuAdcAccess log[EMU_ADC_LOG] = {};
    bool mapped = false;
    bool converting = false;
    uint32_t converting_raw = 0; // the input when the conversion started
    int64_t done_us = 0;         // when its result reaches the sample register
};

AdcModel model;
alignas(4096) uint32_t block[EMU_ADC_WINDOW / sizeof(uint32_t)];

void log_access(char kind, uint32_t offset, uint32_t value) {
    uint64_t index = model.stats.reads + model.stats.writes;
    model.log[index % EMU_ADC_LOG] = {kind, offset, value};
}

uint32_t offset_of(const volatile uint32_t* reg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) -
                                 reinterpret_cast<uintptr_t>(block));
}

int64_t script_now_ms() {
    return emu_clock_us() / 1000 - emu_adc.origin_ms;
}

// One NAME@FROM-TO span; advances *text past it.
bool parse_span(const char** text, EmuAdcSpan* span) {
    const char* s = *text;
    const char* at = std::strchr(s, '@');
    if (!at) return false;
    size_t name_len = static_cast<size_t>(at - s);
    if (name_len == 4 && std::strncmp(s, "play", 4) == 0) {
        span->raw = EMU_ADC_RAW_PLAY;
    } else if (name_len == 6 && std::strncmp(s, "middle", 6) == 0) {
        span->raw = EMU_ADC_RAW_MIDDLE;
    } else {
        char* end = nullptr;
        unsigned long raw = std::strtoul(s, &end, 10);
        if (end != at || name_len == 0 || raw > UINT32_MAX) return false;
        span->raw = static_cast<uint32_t>(raw);
    }
    char* end = nullptr;
    span->from_ms = std::strtoll(at + 1, &end, 10);
    if (end == at + 1 || *end != '-') return false;
    const char* to = end + 1;
    span->to_ms = std::strtoll(to, &end, 10);
    if (end == to || (*end != ',' && *end != '\0') || (*end == ',' && end[1] == '\0')) return false;
    if (span->to_ms <= span->from_ms || span->from_ms < 0) return false;
    *text = *end == ',' ? end + 1 : end;
    return true;
}

// A conversion that has had its time shows its result from then on (the register is only
// looked at by reads, so its result is put there on the first look after it completed).
void finish_conversion() {
    if (model.converting && emu_clock_us() >= model.done_us) {
        block[EMU_ADC_REG_SAMPLE / 4] = model.converting_raw;
        model.converting = false;
    }
}

} // namespace

void emu_adc_reset() {
    emu_adc = {};
    emu_adc.origin_ms = emu_clock_us() / 1000;
    model = {};
    std::memset(block, 0, sizeof block);
}

void emu_adc_set_origin_now() {
    emu_adc.origin_ms = emu_clock_us() / 1000;
}

bool emu_adc_add_span(int64_t from_ms, int64_t to_ms, uint32_t raw) {
    if (emu_adc.script_len >= EMU_ADC_MAX_SCRIPT || to_ms <= from_ms) return false;
    emu_adc.script[emu_adc.script_len++] = {from_ms, to_ms, raw};
    return true;
}

bool emu_adc_add_keys(const char* script) {
    EmuAdcConfig saved = emu_adc;
    const char* s = script;
    while (*s) {
        EmuAdcSpan span{};
        if (!parse_span(&s, &span) || !emu_adc_add_span(span.from_ms, span.to_ms, span.raw)) {
            emu_adc = saved;
            return false;
        }
    }
    return true;
}

uint32_t emu_adc_raw_now() {
    int64_t t = script_now_ms();
    for (int i = 0; i < emu_adc.script_len; i++) {
        const EmuAdcSpan& span = emu_adc.script[i];
        if (t >= span.from_ms && t < span.to_ms) return span.raw;
    }
    return emu_adc.idle_raw;
}

const EmuAdcStats& emu_adc_stats() {
    return model.stats;
}

EmuAdcAccess emu_adc_access_at(uint64_t index) {
    uint64_t total = model.stats.reads + model.stats.writes;
    if (index >= total || total - index > EMU_ADC_LOG) return {0, 0, 0};
    return model.log[index % EMU_ADC_LOG];
}

int emu_adc_open(int flags) {
    model.stats.opens++;
    model.stats.open_flags = flags;
    if (!emu_adc.present) {
        emu_trace("open /dev/mem -> ENOENT");
        errno = ENOENT;
        return -1;
    }
    int fd = emu_fd_open(EMU_DEV_MEM, 0, -1);
    model.stats.last_fd = fd;
    return fd;
}

void* emu_adc_mmap(size_t len, int prot, int flags, off_t offset) {
    model.stats.maps++;
    model.stats.map_len = len;
    model.stats.map_prot = prot;
    model.stats.map_flags = flags;
    model.stats.map_offset = offset;
    if (emu_adc.mmap_fails) {
        errno = EPERM;
        return MAP_FAILED;
    }
    // Only the ADC block is modelled, and like the kernel a read-only descriptor cannot give a
    // writable shared mapping.
    if (static_cast<uint64_t>(offset) != EMU_ADC_PHYS_BASE || len != EMU_ADC_WINDOW ||
        (flags & MAP_SHARED) == 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    if ((prot & PROT_WRITE) && (model.stats.open_flags & O_ACCMODE) != O_RDWR) {
        errno = EACCES;
        return MAP_FAILED;
    }
    if (!model.mapped) {
        block[EMU_ADC_REG_MODE / 4] = emu_adc.mode_reg_initial;
        model.mapped = true;
    }
    return block;
}

bool emu_adc_owns(const volatile void* addr) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto base = reinterpret_cast<uintptr_t>(block);
    return a >= base && a < base + sizeof block;
}

uint32_t emu_adc_read32(const volatile uint32_t* reg) {
    uint32_t offset = offset_of(reg);
    if (offset == EMU_ADC_REG_SAMPLE) {
        model.stats.sample_reads++;
        finish_conversion();
    }
    uint32_t value = block[offset / 4];
    if (offset == EMU_ADC_REG_CTRL && emu_adc.fault_ctrl_readback) value &= ~0xFFu;
    log_access('r', offset, value);
    model.stats.reads++;
    return value;
}

void emu_adc_write32(volatile uint32_t* reg, uint32_t value) {
    uint32_t offset = offset_of(reg);
    log_access('w', offset, value);
    model.stats.writes++;
    if (offset == EMU_ADC_REG_START) {
        // A new start while one runs: the running one is dropped unless it is done.
        finish_conversion();
        model.converting = true;
        model.converting_raw = emu_adc_raw_now();
        model.done_us = emu_clock_us() + EMU_ADC_CONVERSION_US;
    }
    block[offset / 4] = value;
    emu_trace("adc write 0x%03x = %u", offset, value);
}
