/*
 * Sets up one test's program record and, at its end, restores default signal actions before
 * calling monitor_close.
 */
#include "test_program.h"

#include "app/monitor.h"
#include "os/stop_signals.h"

#include <csignal>

TestProgram::TestProgram(int64_t start_ms) : goggles(start_ms) {}

TestProgram::~TestProgram() {
    sigset_t stop;
    stop_signal_set(&stop);
    // A sigset_t cannot be iterated, so each number is tried.
    for (int signo = 1; signo < NSIG; ++signo)
        if (sigismember(&stop, signo) == 1) std::signal(signo, SIG_DFL);
    for (int signo : IGNORED_SIGNALS) std::signal(signo, SIG_DFL);
    monitor_close(this);
}
