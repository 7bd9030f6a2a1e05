#include "emu/emu.h"

#include <cerrno>
#include <cstdio>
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
    uint64_t sample_number = 0;  // the conversion in the sample register, 0 for none
    uint64_t idle_set_at = 0;    // conversions started when the idle input last changed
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

// A time of the script: decimal digits only, at most EMU_ADC_MAX_MS.
bool parse_ms(const char* s, const char* end, int64_t* out) {
    if (s == end) return false;
    int64_t v = 0;
    for (; s < end; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > EMU_ADC_MAX_MS) return false;
    }
    *out = v;
    return true;
}

// One NAME@FROM-TO span, the text from s to end; null, or what is wrong with it.
const char* parse_span(const char* s, const char* end, EmuAdcSpan* span) {
    const char* at = static_cast<const char*>(std::memchr(s, '@', static_cast<size_t>(end - s)));
    const char* dash =
        at ? static_cast<const char*>(std::memchr(at, '-', static_cast<size_t>(end - at)))
           : nullptr;
    if (!at || !dash) return "is not NAME@FROM-TO";
    size_t name_len = static_cast<size_t>(at - s);
    int64_t raw = 0;
    if (name_len == 4 && std::strncmp(s, "play", 4) == 0) {
        span->raw = EMU_ADC_RAW_PLAY;
    } else if (name_len == 6 && std::strncmp(s, "middle", 6) == 0) {
        span->raw = EMU_ADC_RAW_MIDDLE;
    } else if (parse_ms(s, at, &raw) && raw <= EMU_ADC_RAW_MAX) {
        span->raw = static_cast<uint32_t>(raw);
    } else if (name_len > 0 && std::strspn(s, "0123456789") == name_len) {
        return "has a raw count above the converter's full scale (1023)";
    } else {
        return "names no key (play, middle or a raw count from 0 to 1023)";
    }
    if (!parse_ms(at + 1, dash, &span->from_ms) || !parse_ms(dash + 1, end, &span->to_ms))
        return "has a time that is not plain digits, in ms from 0 to 1099511627776";
    if (span->to_ms <= span->from_ms) return "does not end after it starts";
    return nullptr;
}

// A conversion that has had its time shows its result from then on (the register is only
// looked at by reads, so its result is put there on the first look after it completed).
void finish_conversion() {
    if (model.converting && emu_clock_us() >= model.done_us) {
        block[EMU_ADC_REG_SAMPLE / 4] = model.converting_raw;
        model.sample_number = model.stats.conversions;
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

int emu_adc_parse_keys(const char* script, EmuAdcSpan* spans, int max, char* why, size_t why_len) {
    char scratch[1];
    if (!why || !why_len) why = scratch, why_len = sizeof scratch;
    if (max > EMU_ADC_MAX_SCRIPT) max = EMU_ADC_MAX_SCRIPT;
    const char* texts[EMU_ADC_MAX_SCRIPT]; // where each span stands in the script, to name it
    int lens[EMU_ADC_MAX_SCRIPT];
    int n = 0;
    for (const char* s = script;; ++s) {
        const char* end = std::strchr(s, ',');
        if (!end) end = s + std::strlen(s);
        int len = static_cast<int>(end - s);
        if (len == 0) {
            std::snprintf(why, why_len, "an empty span in '%s'", script);
            return -1;
        }
        if (n == max) {
            std::snprintf(why, why_len, "more than %d spans", max);
            return -1;
        }
        EmuAdcSpan& span = spans[n];
        if (const char* wrong = parse_span(s, end, &span)) {
            std::snprintf(why, why_len, "'%.*s' %s", len, s, wrong);
            return -1;
        }
        // One key at a time: where two spans meet, the first would hide the second.
        for (int i = 0; i < n; ++i) {
            if (span.from_ms < spans[i].to_ms && spans[i].from_ms < span.to_ms) {
                std::snprintf(why, why_len, "'%.*s' and '%.*s' overlap", lens[i], texts[i], len, s);
                return -1;
            }
        }
        texts[n] = s;
        lens[n] = len;
        ++n;
        if (*end == '\0') return n;
        s = end;
    }
}

bool emu_adc_add_keys(const char* script) {
    EmuAdcSpan spans[EMU_ADC_MAX_SCRIPT];
    int n = emu_adc_parse_keys(script, spans, EMU_ADC_MAX_SCRIPT - emu_adc.script_len, nullptr, 0);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) emu_adc_add_span(spans[i].from_ms, spans[i].to_ms, spans[i].raw);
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

void emu_adc_set_idle(uint32_t raw) {
    emu_adc.idle_raw = raw;
    model.idle_set_at = model.stats.conversions;
}

bool emu_adc_idle_seen() {
    return model.stats.conversions == 0 || model.stats.sample_from > model.idle_set_at;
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
        model.stats.sample_from = model.sample_number;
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
        model.stats.conversions++;
        model.converting = true;
        model.converting_raw = emu_adc_raw_now();
        model.done_us = emu_clock_us() + EMU_ADC_CONVERSION_US;
    }
    block[offset / 4] = value;
    emu_trace("adc write 0x%03x = %u", offset, value);
}
