#include "os/stop_signals.h"

#include <initializer_list>

void stop_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                      SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU})
        sigaddset(set, signo);
    // The C library keeps the first few real-time signals for itself; SIGRTMIN is the first of
    // the rest.
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) sigaddset(set, signo);
}
