#include "emu/emu.h"

#include <cerrno>
#include <sys/mman.h>

EmuAdcConfig emu_adc;

void emu_adc_reset() { emu_adc = {}; }
int emu_adc_open(int) {
    errno = ENOENT;
    return -1;
}
void* emu_adc_mmap(size_t, int, int, off_t) {
    errno = ENODEV;
    return MAP_FAILED;
}
bool emu_adc_owns(const volatile void*) { return false; }
uint32_t emu_adc_read32(const volatile uint32_t* reg) { return *reg; }
void emu_adc_write32(volatile uint32_t* reg, uint32_t value) { *reg = value; }
