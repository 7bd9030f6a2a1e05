#pragma once
// Model of the ADC register block behind /dev/mem that carries the goggles' keys.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

constexpr int EMU_ADC_MAX_SCRIPT = 32;

struct EmuAdcSpan {
    int64_t from_ms; // relative to the time of emu_reset / emu_adc_script_start
    int64_t to_ms;   // exclusive
    uint32_t raw;
};

struct EmuAdcConfig {
    bool present = true;             // /dev/mem can be opened and mapped
    uint32_t idle_raw = 0;           // raw sample when no span covers the moment
    EmuAdcSpan script[EMU_ADC_MAX_SCRIPT] = {};
    int script_len = 0;
    bool fault_ctrl_readback = false; // register 0x018 reads something else than 6 after a sample
    uint32_t mode_reg_initial = 6;   // low byte of register 0x038 at reset
};

extern EmuAdcConfig emu_adc;

// Seam hooks.
void emu_adc_reset();
int emu_adc_open(int flags);
void* emu_adc_mmap(size_t len, int prot, int flags, off_t offset);
bool emu_adc_owns(const volatile void* addr);
uint32_t emu_adc_read32(const volatile uint32_t* reg);
void emu_adc_write32(volatile uint32_t* reg, uint32_t value);
