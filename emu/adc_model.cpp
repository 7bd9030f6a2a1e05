/*
 * Plays the ADC register block out of a plain memory array that the program reads and writes
 * through the hooks at the end. A write to the start register captures the scripted input and a
 * completion time. No timer runs: the next sample read or start moves a finished result into the
 * block. Opening comes before mapping, because the mapping check uses the flags the open left in
 * the stats. The count of conversions doubles as each conversion's number, which ties a sample
 * read and an idle change to the starts around them.
 */
#include "emu/adc_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>

namespace {

// Must run before the caller counts the access, because reads + writes is then this access's own
// index. Access 300 goes to slot 300 % 256 = 44, over access 44.
void log_access(EmuAdcModel& m, char kind, uint32_t offset, uint32_t value) {
    uint64_t index = m.stats.reads + m.stats.writes;
    m.log[index % EMU_ADC_LOG] = {kind, offset, value};
}

// The register must lie inside the block, which os_reg_read32 and os_reg_write32 check first with
// emu_adc_owns. The result is in bytes, so callers divide by 4 to index the block: 0x810 becomes
// word 516.
uint32_t offset_of(const EmuAdcModel& m, const volatile uint32_t* reg) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) -
                                 reinterpret_cast<uintptr_t>(m.block));
}

// Negative while the clock is before the origin, where no parsed span can match. A clock of
// 101234567 us with origin 100000 gives 1234.
int64_t script_now_ms(const EmuAdcConfig& c, const EmuCore& core) {
    return emu_core_us(core) / 1000 - c.origin_ms;
}

// A time of the script: decimal digits only, at most EMU_ADC_MAX_MS.
bool parse_ms(const char* s, const char* end, int64_t* out) {
    if (s == end) return false;
    int64_t v = 0;
    for (; s < end; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        // Checked after each digit, so v never exceeds 2^40 before the next multiplication and a
        // long run of digits cannot overflow it.
        if (v > EMU_ADC_MAX_MS) return false;
    }
    *out = v;
    return true;
}

// One NAME@FROM-TO span, the text from s to end; null, or what is wrong with it.
const char* parse_span(const char* s, const char* end, EmuAdcSpan* span) {
    const char* at = static_cast<const char*>(std::memchr(s, '@', static_cast<size_t>(end - s)));
    // Searched from the '@' on, so a dash inside the name does not split the times. A second dash
    // falls into the end time and parse_ms refuses it.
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
        // Digits that the branch above refused, such as 1024. strspn stops at the '@', so it
        // equals name_len only if the whole name is digits.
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
void finish_conversion(EmuAdcModel& m, const EmuCore& core) {
    if (m.converting && emu_core_us(core) >= m.done_us) {
        m.block[EMU_ADC_REG_SAMPLE / 4] = m.converting_raw;
        // The conversion in flight is the last one started, so the count is its number. This holds
        // because emu_adc_write32 calls here before it counts a new start.
        m.sample_number = m.stats.conversions;
        m.converting = false;
    }
}

} // namespace

void emu_adc_set_origin_now(EmuAdcConfig* c, const EmuCore& core) {
    c->origin_ms = emu_core_us(core) / 1000;
}

bool emu_adc_add_span(EmuAdcConfig* config, int64_t from_ms, int64_t to_ms, uint32_t raw) {
    EmuAdcConfig& c = *config;
    // Overlap is not looked at here; emu_adc_raw_now settles it by taking the earlier entry.
    if (c.script_len >= EMU_ADC_MAX_SCRIPT || to_ms <= from_ms) return false;
    c.script[c.script_len++] = {from_ms, to_ms, raw};
    return true;
}

int emu_adc_parse_keys(const char* script, EmuAdcSpan* spans, int max, char* why, size_t why_len) {
    char scratch[1];
    // With nowhere to put the reason, a one-byte buffer lets every snprintf below run
    // unconditionally and store just a terminator.
    if (!why || !why_len) why = scratch, why_len = sizeof scratch;
    // texts and lens have room for this many spans, whatever the caller allows.
    if (max > EMU_ADC_MAX_SCRIPT) max = EMU_ADC_MAX_SCRIPT;
    const char* texts[EMU_ADC_MAX_SCRIPT]; // where each span stands in the script, to name it
    int lens[EMU_ADC_MAX_SCRIPT];
    int n = 0;
    for (const char* s = script;; ++s) {
        const char* end = std::strchr(s, ',');
        if (!end) end = s + std::strlen(s);
        int len = static_cast<int>(end - s);
        // Also catches an empty script and a trailing comma: after "play@1-2," the loop steps past
        // the comma and finds no text.
        if (len == 0) {
            std::snprintf(why, why_len, "an empty span in '%s'", script);
            return -1;
        }
        if (n == max) {
            std::snprintf(why, why_len, "more than %d spans", max);
            return -1;
        }
        EmuAdcSpan& span = spans[n];
        // Fills the caller's array directly, so after a -1 it may hold some spans already parsed.
        if (const char* wrong = parse_span(s, end, &span)) {
            std::snprintf(why, why_len, "'%.*s' %s", len, s, wrong);
            return -1;
        }
        // One key at a time: where two spans meet, the first would hide the second.
        for (int i = 0; i < n; ++i) {
            // Ends are exclusive, so 1000-4500 and 4500-6000 may touch: 4500 < 4500 is false.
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

bool emu_adc_add_keys(EmuAdcConfig* c, const char* script) {
    EmuAdcSpan spans[EMU_ADC_MAX_SCRIPT];
    // Parsing into a local array with the room left as the limit is what keeps the config
    // untouched on failure.
    int n = emu_adc_parse_keys(script, spans, EMU_ADC_MAX_SCRIPT - c->script_len, nullptr, 0);
    if (n < 0) return false;
    // The result can be ignored: parsing has already ensured that each span is non-empty and that
    // all of them fit.
    for (int i = 0; i < n; ++i) emu_adc_add_span(c, spans[i].from_ms, spans[i].to_ms, spans[i].raw);
    return true;
}

// The first covering span in script order wins. With play@1000-4500, times 1000 and 4499 give the
// play count and 4500 gives idle_raw.
uint32_t emu_adc_raw_now(const EmuAdcConfig& c, const EmuCore& core) {
    int64_t t = script_now_ms(c, core);
    for (int i = 0; i < c.script_len; i++) {
        const EmuAdcSpan& span = c.script[i];
        if (t >= span.from_ms && t < span.to_ms) return span.raw;
    }
    return c.idle_raw;
}

void emu_adc_set_idle(EmuAdcModel* m, EmuAdcConfig* c, uint32_t raw) {
    c->idle_raw = raw;
    m->idle_set_at = m->stats.conversions;
}

bool emu_adc_idle_seen(const EmuAdcModel& m) {
    // Strictly greater, because the conversion numbered idle_set_at started before the change. If
    // 5 had been started by then, the program must read the result of number 6 or later.
    return m.stats.conversions == 0 || m.stats.sample_from > m.idle_set_at;
}

EmuAdcAccess emu_adc_access_at(const EmuAdcModel& m, uint64_t index) {
    uint64_t total = m.stats.reads + m.stats.writes;
    // The first test keeps the unsigned subtraction from wrapping. With 300 accesses, index 44 is
    // the oldest still kept (300 - 44 = 256).
    if (index >= total || total - index > EMU_ADC_LOG) return {0, 0, 0};
    return m.log[index % EMU_ADC_LOG];
}

int emu_adc_open(EmuAdcModel* model, const EmuAdcConfig& c, EmuCore* core, int flags) {
    EmuAdcModel& m = *model;
    m.stats.opens++;
    // Recorded even when the open fails; emu_adc_mmap judges write access by the latest value.
    m.stats.open_flags = flags;
    if (!c.present) {
        emu_core_trace(*core, "open /dev/mem -> ENOENT");
        errno = ENOENT;
        return -1;
    }
    int fd = emu_core_fd_open(core, EMU_DEV_MEM, 0, -1);
    m.stats.last_fd = fd;
    return fd;
}

void* emu_adc_mmap(EmuAdcModel* model, const EmuAdcConfig& c, size_t len, int prot, int flags,
                   off_t offset) {
    EmuAdcModel& m = *model;
    // The request is recorded before any check, so a refused mapping shows in the stats too.
    m.stats.maps++;
    m.stats.map_len = len;
    m.stats.map_prot = prot;
    m.stats.map_flags = flags;
    m.stats.map_offset = offset;
    if (c.mmap_fails) {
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
    if ((prot & PROT_WRITE) && (m.stats.open_flags & O_ACCMODE) != O_RDWR) {
        errno = EACCES;
        return MAP_FAILED;
    }
    // Only the first mapping loads the initial mode value; a later one must not undo what the
    // program has written since.
    if (!m.mapped) {
        m.block[EMU_ADC_REG_MODE / 4] = c.mode_reg_initial;
        m.mapped = true;
    }
    return m.block;
}

bool emu_adc_owns(const EmuAdcModel& m, const volatile void* addr) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto base = reinterpret_cast<uintptr_t>(m.block);
    return a >= base && a < base + sizeof m.block;
}

uint32_t emu_adc_read32(EmuAdcModel* model, const EmuAdcConfig& c, const EmuCore& core,
                        const volatile uint32_t* reg) {
    EmuAdcModel& m = *model;
    uint32_t offset = offset_of(m, reg);
    if (offset == EMU_ADC_REG_SAMPLE) {
        m.stats.sample_reads++;
        // Has to come before the block is read below, or a conversion that is already due would
        // still show the previous result.
        finish_conversion(m, core);
        m.stats.sample_from = m.sample_number;
    }
    uint32_t value = m.block[offset / 4];
    // Changes the value returned and logged, while the block keeps what was written.
    if (offset == EMU_ADC_REG_CTRL && c.fault_ctrl_readback) value &= ~0xFFu;
    log_access(m, 'r', offset, value);
    m.stats.reads++;
    return value;
}

void emu_adc_write32(EmuAdcModel* model, const EmuAdcConfig& c, const EmuCore& core,
                     volatile uint32_t* reg, uint32_t value) {
    EmuAdcModel& m = *model;
    uint32_t offset = offset_of(m, reg);
    log_access(m, 'w', offset, value);
    m.stats.writes++;
    if (offset == EMU_ADC_REG_START) {
        // A new start while one runs: the running one is dropped unless it is done.
        finish_conversion(m, core);
        m.stats.conversions++;
        m.converting = true;
        // The input is taken at the start, so a key released during the conversion still counts. A
        // start at 10000 us is due at 11000 us.
        m.converting_raw = emu_adc_raw_now(c, core);
        m.done_us = emu_core_us(core) + EMU_ADC_CONVERSION_US;
    }
    m.block[offset / 4] = value;
    emu_core_trace(core, "adc write 0x%03x = %u", offset, value);
}
