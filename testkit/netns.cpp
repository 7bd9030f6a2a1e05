/*
 * Unshares the network namespace and raises its loopback by ioctl. A flag remembers success, so
 * asking again for a private namespace makes no second one.
 */
#include "testkit/netns.h"

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static bool netns_entered = false;

bool test_enter_private_netns() {
    if (netns_entered) return true;
    return test_enter_new_netns();
}

bool test_enter_new_netns() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // Loopback starts down in a new namespace; the flags just read keep their other bits.
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    netns_entered = ok;
    return ok;
}

bool test_netns_ready() {
    return netns_entered;
}
