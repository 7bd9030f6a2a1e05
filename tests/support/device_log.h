#pragma once
// Readable views of what the emulated devices logged, for comparing with expected tables.
#include "emu/emu.h"

#include <cstdint>
#include <string>
#include <vector>

// PWM writes from the index-th on, each "<file> <text>" ("period 2500000"); a failed write
// ends in " -> <errno name>" ("export 7 -> EBUSY").
std::vector<std::string> pwm_writes_since(const EmuGoggles& goggles, uint64_t first);

// ADC register accesses from the index-th on, each "r 0x810 = 227" or "w 0x018 = 6".
std::vector<std::string> adc_accesses_since(const EmuGoggles& goggles, uint64_t first);
uint64_t adc_access_total(const EmuGoggles& goggles);
