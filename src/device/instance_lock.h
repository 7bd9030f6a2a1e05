#pragma once
#include <cstdint>

// One monitor per pair of goggles: a second one would claim the buzzer the first one sounds
// (silencing its tone) and pan the one framebuffer under it. The lock is the kernel's, on a file
// in the run-time directory, so it goes with its holder however that ends, a crash included.
constexpr char INSTANCE_LOCK_PATH[] = "/run/pelian-monitor.lock";

struct InstanceLock {
    int32_t fd = -1;   // held open for the life of the process while the lock is ours
    int32_t error = 0; // errno of the failure, for InstanceLockResult::Failed
};

enum class InstanceLockResult {
    Held,   // ours until the process ends
    Busy,   // another process holds it
    Failed, // the file could not be opened or locked (error): nothing is held
};

InstanceLockResult instance_lock_take(InstanceLock* l);
