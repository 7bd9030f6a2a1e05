#pragma once
// Which signals end the program through its orderly exit, and which it ignores.
#include <csignal>

// Every signal whose default action ends the process and that a program can catch: the requests
// to stop (SIGINT, SIGTERM, SIGHUP when the terminal or the ssh session that started it goes,
// SIGQUIT), the ones nothing in the program raises and so only someone else sends (SIGUSR1,
// SIGUSR2, the three timer signals, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals), and
// SIGXCPU, the warning before a CPU limit kills. Left out: the signals that report a fault of
// the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), after which
// its own records cannot be trusted, and the two below.
void stop_signal_set(sigset_t* set);

// Raised by a write that cannot be done: standard error on a pipe whose reader has gone, or on
// a file at its size limit. Ignored, the write fails instead and the program draws on.
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};
