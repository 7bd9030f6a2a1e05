#pragma once
// The simulator as a child process for the reliability runs: its standard output and error go
// to files, its pid is known (for signals and /proc), and waiting has a deadline so a hang is
// a failure rather than a stuck test.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct SchedTimes {
    int64_t on_cpu_ns = 0;
    int64_t run_delay_ns = 0;
};

class SimProcess {
  public:
    // Starts PELIAN_SIM_PATH with args; output files are <dir>/<name>.out and .err.
    SimProcess(const std::vector<std::string>& args, const std::string& dir,
               const std::string& name);
    ~SimProcess(); // kills a child still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // True once the child has stopped itself (SIGSTOP); reported once per stop.
    bool stopped();
    void signal(int signo);
    // True once the child has ended (within timeout_ms); then status() is waitpid's status.
    bool wait(int timeout_ms);
    int status() const { return status_; }
    std::string err() const;
    const std::string& err_path() const { return err_path_; }
    // VmRSS of the running child in kB, or -1.
    long rss_kb() const;
    // The child's scheduler times so far, from /proc/<pid>/schedstat: how long it ran on a CPU
    // and how long it waited, ready to run, for one. False when the kernel does not say.
    bool sched_times(SchedTimes* t) const;

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string err_path_;
};

std::string read_text(const std::string& path);
// A fresh folder under /tmp, removed with its files by remove_dir.
std::string make_temp_dir();
void remove_dir(const std::string& dir);
int64_t mono_ms();
