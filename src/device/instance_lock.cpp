#include "device/instance_lock.h"

#include "os/os.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

InstanceLockResult instance_lock_take(InstanceLock* l) {
    // Close-on-exec, so that nothing the goggles start later could keep the lock after us.
    int fd = os_open(INSTANCE_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        l->error = errno;
        return InstanceLockResult::Failed;
    }
    // Never waits: a monitor that is already running keeps the goggles.
    if (os_flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        os_close(fd);
        if (err == EWOULDBLOCK) return InstanceLockResult::Busy;
        l->error = err;
        return InstanceLockResult::Failed;
    }
    l->fd = fd;
    return InstanceLockResult::Held;
}
