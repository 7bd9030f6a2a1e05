#pragma once
#include <cstdint>

// The goggles' keys share one analogue input, read straight from the ADC block. A sample gives
// one key (0 to 7), no key, or a fault.
enum class KeyCode : int32_t {
    KEY_FAULT = -1,
    KEY_0 = 0,
    KEY_1 = 1,
    KEY_2 = 2,
    KEY_3 = 3,
    KEY_MIDDLE = 4,
    KEY_5 = 5,
    KEY_PLAY = 6,
    KEY_7 = 7,
    KEY_NONE = 8,
};

constexpr uint32_t ADC_PHYS_BASE = 0x60632000;
constexpr uint32_t ADC_WINDOW = 4096;
constexpr uint32_t ADC_REG_CTRL = 0x018;   // written 6 before a sample; must still read 6 after
constexpr uint32_t ADC_REG_MODE = 0x038;   // low byte must read 6
constexpr uint32_t ADC_REG_TIMING = 0x040; // written 140 before a sample
constexpr uint32_t ADC_REG_START = 0x800;  // written 6 before a sample
constexpr uint32_t ADC_REG_SAMPLE = 0x810; // the raw sample

struct KeyWindow {
    KeyCode code;
    int32_t nominal_mv;
};

struct AdcKeys {
    bool open = false;
    volatile uint32_t* mapping = nullptr;
    volatile uint32_t* reg_ctrl = nullptr;
    volatile uint32_t* reg_mode = nullptr;
    volatile uint32_t* reg_timing = nullptr;
    volatile uint32_t* reg_start = nullptr;
    volatile uint32_t* reg_sample = nullptr;
};

extern const KeyWindow KEY_WINDOWS[8];

// 0 when the block is mapped, -1 on any failure (the reader stays closed).
int32_t keys_open(AdcKeys* k);
// One sample: a key code, KEY_NONE while the reader is closed, KEY_FAULT when the converter was
// reprogrammed under it.
KeyCode keys_read(const AdcKeys* k);
