#pragma once
// The simulator's command line. Every option configures the emulated goggles; none reaches the
// program, which takes no arguments.
#include "emu/adc_model.h"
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
    const char* keys = nullptr; // NAME@FROM-TO,..., as given
    EmuAdcSpan key_spans[EMU_ADC_MAX_SCRIPT] = {};
    int key_count = 0;
    bool no_keys = false;
    bool no_buzzer = false;
    int64_t run_ms = -1;   // -1: until a signal
    int64_t pause_at = -1; // -1: never
    const char* png = nullptr;
    const char* trace = nullptr;
    bool window = false;
    bool window_full_size = false; // the window one pixel per device pixel (else half size)
    bool virtual_time = false;
    bool help = false; // --help, alone: print the help and nothing else
};

// The simulator's exit status when the program ended with 0 but the trace or the PNG could not
// be written (the program's own are 0, 1 and 2; a usage error is 64).
constexpr int SIM_OUTPUT_FAILED = 3;

extern const char SIM_USAGE[];
// A line per option: what it does, its range and its default.
extern const char SIM_HELP[];

// Fills opts from argv. On a bad command line returns false with a one-line reason in err.
bool sim_parse_options(int argc, char** argv, SimOptions* opts, char* err, size_t err_len);
