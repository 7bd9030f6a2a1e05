/*
 * Starts a program in a forked child with its output sent to files, then follows it through
 * waitpid, signals and /proc. Both running() and stopped() can reap the child; whichever does so
 * keeps the wait status and sets ended_, and from then on no waitpid or kill uses that pid. wait()
 * polls running() against a deadline, and the destructor kills and reaps a child not yet known to
 * have ended.
 */
#include "sim_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are cut to whole milliseconds: 2 s and 3999999 ns give 2003.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& dir,
                       const std::string& name) {
    err_path_ = dir + "/" + name + ".err";
    std::string out_path = dir + "/" + name + ".out";
    std::vector<std::string> argv{PELIAN_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // These pointers refer to the strings inside argv, so argv must not grow or go away before
    // execv.
    for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the atexit handlers and unflushed stdio buffers copied from the test
        // process. 126 means an output file could not be opened, 127 below that execv failed.
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        // Every signal as a fresh process would have it, whatever the test did; and no core
        // files from the runs a signal kills before the program handles it.
        for (int signo = 1; signo < NSIG; ++signo) ::signal(signo, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // The signal mask survives execv, so a signal blocked in the test would stay blocked in
        // the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
}

SimProcess::~SimProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool SimProcess::running() {
    if (pid_ <= 0 || ended_) return false;
    int st = 0;
    // WNOHANG gives 0 while the child lives. Once it gives the pid the child is reaped and its
    // status cannot be asked for again, so it is stored here.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        status_ = st;
        return false;
    }
    return true;
}

bool SimProcess::stopped() {
    if (pid_ <= 0 || ended_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG | WUNTRACED);
    if (r != pid_) return false;
    if (WIFSTOPPED(st)) return true;
    // WUNTRACED adds stops to what waitpid reports but still reports an end, so this call may be
    // the one that reaps.
    ended_ = true;
    status_ = st;
    return false;
}

void SimProcess::signal(int signo) {
    // running() reaps a child that has ended, so the signal cannot reach another process that was
    // given the same pid.
    if (running()) kill(pid_, signo);
}

bool SimProcess::wait(int timeout_ms) {
    int64_t deadline = mono_ms() + timeout_ms;
    while (running()) {
        if (mono_ms() >= deadline) return false;
        usleep(1000);
    }
    // After a failed fork running() is false at once and ended_ was never set, so the result is
    // false.
    return ended_;
}

std::string SimProcess::err() const {
    return read_text(err_path_);
}

long SimProcess::rss_kb() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
    std::string status = read_text(path);
    size_t at = status.find("VmRSS:");
    if (at == std::string::npos) return -1;
    // Skips the six characters of the label; strtol passes over the padding and stops before the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    return std::strtol(status.c_str() + at + 6, nullptr, 10);
}

bool SimProcess::sched_times(SchedTimes* t) const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid_));
    long long on_cpu = 0, run_delay = 0;
    if (std::sscanf(read_text(path).c_str(), "%lld %lld", &on_cpu, &run_delay) != 2) return false;
    t->on_cpu_ns = on_cpu;
    t->run_delay_ns = run_delay;
    return true;
}

std::string read_text(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

std::string make_temp_dir() {
    char tmpl[] = "/tmp/pelian-reliability-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

void remove_dir(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Passes over "." and ".." along with other dot names. rmdir removes only an empty
            // folder, so a hidden file or a subfolder keeps it in place.
            if (e->d_name[0] == '.') continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}
