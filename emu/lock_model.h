#pragma once
// Model of the goggles' run-time lock file, /run/pelian-monitor.lock.
//
// Each pair of emulated goggles has its own file, made with them, a real one the kernel locks:
// every open of the path is an open file of its own, so two openings in one process conflict
// under flock as on the goggles, a forked child shares its parent's lock file, and a lock
// goes with the last descriptor of its holder, however the holder ends. Simulators and tests
// running side by side on one host each have their own goggles, and so their own lock.
#include <cstdint>

constexpr const char* EMU_LOCK_PATH = "/run/pelian-monitor.lock";

struct EmuLockConfig {
    int open_error = 0; // opening the path fails with this errno (EROFS: a read-only /run)
};
// The configuration of the goggles in use.
EmuLockConfig& emu_lock();

struct EmuLockStats {
    int opens = 0;      // successful opens of the path
    int open_flags = 0; // of the last open
    int mode = 0;       // of the last open
};
const EmuLockStats& emu_lock_stats();

// What the model keeps.
struct EmuLockModel {
    EmuLockStats stats;
    int file = -1; // the goggles' lock file, held for the goggles' lifetime
};

// The goggles' making and end: the lock file made, and closed.
void emu_lock_start(EmuLockModel* m);
void emu_lock_free(EmuLockModel* m);

// Seam hooks.
int emu_lock_open(int flags, int mode);
