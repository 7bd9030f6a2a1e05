#pragma once
// The simulator's command line. Every option configures the emulated goggles; none reaches the
// program, which takes no arguments.
#include "emu/i2c_model.h"

#include <cstddef>
#include <cstdint>

struct SimOptions {
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool smem_set = false;
    uint32_t smem = 0;
    uint32_t start_yoffset = 0;
    uint32_t virtual_height = 2160; // the driver's yres_virtual before the program's unlock
    bool refuse_unlock = false;
    int fail_pans = 0;
    EmuI2cMode mode = EMU_I2C_NORMAL;
    const char* keys = nullptr; // NAME@FROM-TO,... (checked when the ADC model takes it)
    bool no_keys = false;
    bool no_buzzer = false;
    int64_t run_ms = -1;   // -1: until a signal
    int64_t pause_at = -1; // -1: never
    const char* png = nullptr;
    const char* trace = nullptr;
    bool window = false;
    bool window_full_size = false; // the window one pixel per device pixel (else half size)
    bool virtual_time = false;
};

extern const char SIM_USAGE[];

// Fills opts from argv. On a bad command line returns false with a one-line reason in err.
bool sim_parse_options(int argc, char** argv, SimOptions* opts, char* err, size_t err_len);
