#pragma once
// Model of the ADC register block behind /dev/mem that carries the goggles' keys.
//
// The block is a 4096-byte region the model owns; the program reaches it through
// os_reg_read32/os_reg_write32, which emu.cpp routes here. A write to 0x800 starts a
// conversion of the input as it is at that moment (a script of spans in time); the sample
// register 0x810 shows it EMU_ADC_CONVERSION_US later and the previous conversion until then,
// as the converter does: a read straight after the start answers the previous conversion, the
// read after the program's 9 ms settling wait the new one. Everything else reads back what was
// last written.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr uint32_t EMU_ADC_PHYS_BASE = 0x60632000;
constexpr size_t EMU_ADC_WINDOW = 4096;
constexpr uint32_t EMU_ADC_REG_CTRL = 0x018;
constexpr uint32_t EMU_ADC_REG_MODE = 0x038;
constexpr uint32_t EMU_ADC_REG_START = 0x800;
constexpr uint32_t EMU_ADC_REG_SAMPLE = 0x810;
constexpr int64_t EMU_ADC_CONVERSION_US = 1000; // well within the program's 9 ms wait

constexpr int EMU_ADC_MAX_SCRIPT = 32;
constexpr int EMU_ADC_LOG = 256; // register accesses kept (the latest)

// Raw counts (1020 counts stand for 1800 mV) of the two keys the program uses, in the middle
// of their windows, and of no key at all.
constexpr uint32_t EMU_ADC_RAW_PLAY = 227;   // 400 mV
constexpr uint32_t EMU_ADC_RAW_MIDDLE = 794; // 1401 mV
constexpr uint32_t EMU_ADC_RAW_NONE = 0;
// The converter's full scale: it gives 10 bits.
constexpr uint32_t EMU_ADC_RAW_MAX = 1023;
// The latest time a key script may name, in ms.
constexpr int64_t EMU_ADC_MAX_MS = int64_t{1} << 40;

struct EmuAdcSpan {
    int64_t from_ms; // since the script origin, inclusive
    int64_t to_ms;   // exclusive
    uint32_t raw;
};

struct EmuAdcConfig {
    bool present = true;     // /dev/mem can be opened (else ENOENT)
    bool mmap_fails = false; // the mapping fails with EPERM
    uint32_t idle_raw = 0;   // raw sample when no span covers the moment
    EmuAdcSpan script[EMU_ADC_MAX_SCRIPT] = {};
    int script_len = 0;
    int64_t origin_ms = 0;            // emu_clock_us()/1000 at script time 0 (the goggles' start)
    bool fault_ctrl_readback = false; // register 0x018 reads low byte 0 instead of what was written
    uint32_t mode_reg_initial = 6;    // register 0x038 when the program maps the block
};

// The configuration of the goggles in use.
EmuAdcConfig& emu_adc();

// Script time 0 is now (the goggles set it to the clock they start at; call this after choosing
// a different clock or start value).
void emu_adc_set_origin_now();
// One more span; false when the script is full or the span is empty.
bool emu_adc_add_span(int64_t from_ms, int64_t to_ms, uint32_t raw);
// Comma-separated NAME@FROM-TO spans in ms since the origin, NAME "play", "middle" or a raw
// count up to EMU_ADC_RAW_MAX ("play@1000-4500,middle@6000-6100,300@7000-7100"), times in
// decimal digits only, no two spans at the same moment. The number of spans, at most max, or
// -1 with what is wrong in why.
int emu_adc_parse_keys(const char* script, EmuAdcSpan* spans, int max, char* why, size_t why_len);
// A script as above added to the spans. False (script unchanged) when it is malformed or there
// would be too many spans.
bool emu_adc_add_keys(const char* script);
// The raw value of the input now: what a conversion started now would give.
uint32_t emu_adc_raw_now();
// The input outside the script's spans (idle_raw), changed as a person at the keys changes it:
// the model notes the change, so that emu_adc_idle_seen can tell when the program has had it.
void emu_adc_set_idle(uint32_t raw);
// Whether the program has read a conversion started after the last emu_adc_set_idle, or has
// started none at all (it does not read the keys). Until then a further change could come and
// go unseen: a conversion in flight, or one whose result is not yet read, still holds the input
// from before.
bool emu_adc_idle_seen();

// What the model saw.
struct EmuAdcStats {
    int opens = 0;
    int open_flags = 0; // of the last open
    int last_fd = -1;   // descriptor of the last open
    int maps = 0;
    size_t map_len = 0; // of the last mapping request
    int map_prot = 0;
    int map_flags = 0;
    int64_t map_offset = 0;
    uint64_t reads = 0;        // register reads
    uint64_t sample_reads = 0; // reads of 0x810
    uint64_t writes = 0;       // register writes
    uint64_t conversions = 0;  // conversions started (writes to 0x800)
    uint64_t sample_from = 0;  // the conversion (1-based, by start) the last read of 0x810 gave
};
const EmuAdcStats& emu_adc_stats();

struct EmuAdcAccess {
    char kind;       // 'r' read, 'w' write; 0 for an access no longer kept
    uint32_t offset; // register offset in the block
    uint32_t value;  // value read or written
};
// The index-th register access of the goggles (0-based; reads + writes of the stats); only the
// latest EMU_ADC_LOG are kept.
EmuAdcAccess emu_adc_access_at(uint64_t index);

// What the model keeps: the register block the program maps, and what it saw.
struct EmuAdcModel {
    alignas(4096) uint32_t block[EMU_ADC_WINDOW / sizeof(uint32_t)] = {};
    EmuAdcStats stats;
    EmuAdcAccess log[EMU_ADC_LOG] = {};
    bool mapped = false;
    bool converting = false;
    uint32_t converting_raw = 0; // the input when the conversion started
    int64_t done_us = 0;         // when its result reaches the sample register
    uint64_t sample_number = 0;  // the conversion in the sample register, 0 for none
    uint64_t idle_set_at = 0;    // conversions started when the idle input last changed
};

// Seam hooks.
int emu_adc_open(int flags);
void* emu_adc_mmap(size_t len, int prot, int flags, off_t offset);
bool emu_adc_owns(const volatile void* addr);
uint32_t emu_adc_read32(const volatile uint32_t* reg);
void emu_adc_write32(volatile uint32_t* reg, uint32_t value);
