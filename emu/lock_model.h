#pragma once
// Model of the goggles' run-time lock file, /run/pelian-monitor.lock.
//
// Each pair of emulated goggles has its own file, made with them, a real one the kernel locks:
// every open of the path is an open file of its own, so two openings in one process conflict
// under flock as on the goggles, a forked child shares its parent's lock file, and a lock
// goes with the last descriptor of its holder, however the holder ends. Simulators and tests
// running side by side on one host each have their own goggles, and so their own lock.
#include "emu/core.h"

#include <cstdint>

constexpr const char* EMU_LOCK_PATH = "/run/pelian-monitor.lock";

struct EmuLockConfig {
    int open_error = 0; // opening the path fails with this errno (EROFS: a read-only /run)
};

struct EmuLockStats {
    int opens = 0;      // successful opens of the path
    int open_flags = 0; // of the last open
    int mode = 0;       // of the last open
};

// What the model keeps.
struct EmuLockModel {
    EmuLockStats stats;
    int file = -1; // the goggles' lock file, held for the goggles' lifetime
};

// The goggles' making and end: the lock file made, and closed.
void emu_lock_start(EmuLockModel* m);
void emu_lock_free(EmuLockModel* m);

// Seam hook: the device's record and configuration, and the goggles' core.
int emu_lock_open(EmuLockModel* m, const EmuLockConfig& c, EmuCore* core, int flags, int mode);
