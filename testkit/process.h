#pragma once
// A child process with its standard output and error captured, for tests that run the real
// binaries. The child shares the test's network namespace; its standard input is /dev/null and
// it inherits no other descriptor of the test's.
#include <string>
#include <sys/types.h>
#include <vector>

// The child's standard error: read by the test, or a pipe whose reader is gone before the child
// starts, so every write to it fails (EPIPE, and SIGPIPE unless the child ignores it).
enum class ChildStderr { Captured, ReaderClosed };

class Child {
  public:
    // Starts argv[0] with the arguments. env changes the child's environment: "NAME=VALUE" sets
    // a variable, a bare "NAME" removes it.
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   ChildStderr err = ChildStderr::Captured);
    ~Child(); // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads output until text shows on standard error (or output); false after timeout_ms or
    // at exit.
    bool wait_for_err(const std::string& text, int timeout_ms);
    bool wait_for_out(const std::string& text, int timeout_ms);
    void signal(int signo);
    // True once the child has stopped (SIGSTOP), within timeout_ms; false if it ended instead
    // (wait_exit then gives its status) or did not stop in time.
    bool wait_stopped(int timeout_ms);
    // Waits for the exit, reading all output. The exit status, 128+N for a death by signal N,
    // or -1 when it did not end within timeout_ms (it is then killed).
    int wait_exit(int timeout_ms);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    bool pump(int timeout_ms); // false when both pipes are closed
    bool wait_for(const std::string& text, const std::string& in, const int& fd, int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

// Runs a command to its end; returns its exit status (see Child::wait_exit).
int run_to_end(const std::vector<std::string>& argv, int timeout_ms, std::string* out,
               std::string* err);
