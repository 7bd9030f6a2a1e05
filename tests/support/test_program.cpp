#include "test_program.h"

#include <csignal>
#include <unistd.h>

TestProgram::TestProgram(int64_t start_ms) {
    emu_reset();
    emu_clock_virtual(start_ms);
    emu_adc_set_origin_now();
}

TestProgram::~TestProgram() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    if (legacy.fd >= 0) ::close(legacy.fd);
    if (shared.ctrl.fd >= 0) ::close(shared.ctrl.fd);
}
