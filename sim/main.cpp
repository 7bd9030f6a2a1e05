#include "app/monitor.h"
#include "emu/emu.h"

int main() {
    emu_reset();
    emu_set_exit_mode(EMU_EXIT_PROCESS);
    return monitor_main();
}
