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
#include "emu/core.h"
#include "goggles/pelian_goggles_hw.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr uint32_t EMU_ADC_PHYS_BASE = GOGGLES_ADC_PHYS;
constexpr size_t EMU_ADC_WINDOW = GOGGLES_ADC_BLOCK_SIZE;
constexpr uint32_t EMU_ADC_REG_CTRL = GOGGLES_ADC_CTRL;
constexpr uint32_t EMU_ADC_REG_MODE = GOGGLES_ADC_REF;
constexpr uint32_t EMU_ADC_REG_START = GOGGLES_ADC_START;
constexpr uint32_t EMU_ADC_REG_SAMPLE = GOGGLES_ADC_SAMPLE;
constexpr int64_t EMU_ADC_CONVERSION_US = 1000; // well within the program's 9 ms wait

constexpr int EMU_ADC_MAX_SCRIPT = 32;
constexpr int EMU_ADC_LOG = 256; // register accesses kept (the latest)

// Raw counts (GOGGLES_ADC_SCALE_COUNTS stand for GOGGLES_ADC_SCALE_MV) of the two keys the program
// uses, in the middle of their windows, and of no key at all.
constexpr uint32_t EMU_ADC_RAW_PLAY = 227;   // 400 mV
constexpr uint32_t EMU_ADC_RAW_MIDDLE = 794; // 1401 mV
constexpr uint32_t EMU_ADC_RAW_NONE = 0;
// The converter's full scale: it gives 10 bits.
constexpr uint32_t EMU_ADC_RAW_MAX = GOGGLES_ADC_RAW_MAX;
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
    uint32_t mode_reg_initial = GOGGLES_ADC_READY; // register 0x038 when the program maps it
};

// Script time 0 is now (the goggles set it to the clock they start at; call this after choosing
// a different clock or start value).
void emu_adc_set_origin_now(EmuAdcConfig* c, const EmuCore& core);
// One more span; false when the script is full or the span is empty.
bool emu_adc_add_span(EmuAdcConfig* c, int64_t from_ms, int64_t to_ms, uint32_t raw);
// Comma-separated NAME@FROM-TO spans in ms since the origin, NAME "play", "middle" or a raw
// count up to EMU_ADC_RAW_MAX ("play@1000-4500,middle@6000-6100,300@7000-7100"), times in
// decimal digits only, no two spans at the same moment. The number of spans, at most max, or
// -1 with what is wrong in why.
int emu_adc_parse_keys(const char* script, EmuAdcSpan* spans, int max, char* why, size_t why_len);
// A script as above added to the spans. False (script unchanged) when it is malformed or there
// would be too many spans.
bool emu_adc_add_keys(EmuAdcConfig* c, const char* script);
// The raw value of the input now: what a conversion started now would give.
uint32_t emu_adc_raw_now(const EmuAdcConfig& c, const EmuCore& core);
// The input outside the script's spans (idle_raw), changed as a person at the keys changes it:
// the model notes the change, so that emu_adc_idle_seen can tell when the program has had it.
struct EmuAdcModel;
void emu_adc_set_idle(EmuAdcModel* m, EmuAdcConfig* c, uint32_t raw);
// Whether the program has read a conversion started after the last emu_adc_set_idle, or has
// started none at all (it does not read the keys). Until then a further change could come and
// go unseen: a conversion in flight, or one whose result is not yet read, still holds the input
// from before.
bool emu_adc_idle_seen(const EmuAdcModel& m);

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

struct EmuAdcAccess {
    char kind;       // 'r' read, 'w' write; 0 for an access no longer kept
    uint32_t offset; // register offset in the block
    uint32_t value;  // value read or written
};
// The index-th register access of the goggles (0-based; reads + writes of the stats); only the
// latest EMU_ADC_LOG are kept.
EmuAdcAccess emu_adc_access_at(const EmuAdcModel& m, uint64_t index);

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

// Seam hooks: the device's record and configuration, and the goggles' core.
int emu_adc_open(EmuAdcModel* m, const EmuAdcConfig& c, EmuCore* core, int flags);
void* emu_adc_mmap(EmuAdcModel* m, const EmuAdcConfig& c, size_t len, int prot, int flags,
                   off_t offset);
bool emu_adc_owns(const EmuAdcModel& m, const volatile void* addr);
uint32_t emu_adc_read32(EmuAdcModel* m, const EmuAdcConfig& c, const EmuCore& core,
                        const volatile uint32_t* reg);
void emu_adc_write32(EmuAdcModel* m, const EmuAdcConfig& c, const EmuCore& core,
                     volatile uint32_t* reg, uint32_t value);
