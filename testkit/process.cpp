/*
 * Forks a command with its output and error on two pipes and gathers what it writes into strings.
 * One function does all the reading, and the waits call it in a loop against a steady-clock
 * deadline, so the child is not left blocked on a full pipe. The status stays -1 until the child
 * is reaped; after that no signal goes to its pid, which the kernel may have given to another
 * process.
 */
#include "testkit/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             ChildStderr err) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    if (err == ChildStderr::ReaderClosed) {
        close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 leaves close-on-exec off on the copies, so 1 and 2 survive the exec while the
        // original pipe ends do not.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Standard input from /dev/null and nothing else of the test's: the descriptors the
        // child opens (which its trace shows) get the same numbers however the test was run.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        closefrom(3);
        for (const auto& change : env) {
            // The first '=' splits the entry: "A=b=c" sets A to "b=c", and "A=" sets it empty
            // rather than removing it.
            size_t eq = change.find('=');
            if (eq == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, eq).c_str(), change.c_str() + eq + 1, 1);
        }
        // The path is used as given, without a PATH search. execv returns only on failure, and 127
        // is then the exit status the test sees.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // With no child, wait_exit returns -1 and the destructor has nothing to do.
    if (pid_ < 0) {
        close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
        out_fd_ = err_fd_ = -1;
    }
}

Child::~Child() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool Child::pump(int timeout_ms) {
    // poll skips a negative descriptor and leaves its revents 0, so one closed pipe does not
    // disturb the other.
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // A timeout or an interrupted poll also returns true: the pipes are still open, and the caller
    // checks its own deadline.
    if (poll(p, 2, timeout_ms) <= 0) return true;
    int* fds[2] = {&out_fd_, &err_fd_};
    std::string* bufs[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(*fds[i], buf, sizeof buf);
        if (n > 0) {
            bufs[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

// in and fd refer to the members that pump changes, so new text and a closed pipe show up here.
// The text is looked for first, so output that came just before the close still counts.
bool Child::wait_for(const std::string& text, const std::string& in, const int& fd,
                     int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    while (in.find(text) == std::string::npos) {
        int64_t left = end - now_ms();
        if (left <= 0 || fd < 0) return false;
        pump(static_cast<int>(left));
    }
    return true;
}

bool Child::wait_for_err(const std::string& text, int timeout_ms) {
    return wait_for(text, err_, err_fd_, timeout_ms);
}

bool Child::wait_for_out(const std::string& text, int timeout_ms) {
    return wait_for(text, out_, out_fd_, timeout_ms);
}

void Child::signal(int signo) {
    if (pid_ > 0 && status_ < 0) kill(pid_, signo);
}

bool Child::wait_stopped(int timeout_ms) {
    if (pid_ <= 0 || status_ >= 0) return false;
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int ws = 0;
        // WUNTRACED reports a stop as well as an end; without it a stopped child would look like a
        // running one.
        pid_t r = waitpid(pid_, &ws, WNOHANG | WUNTRACED);
        if (r == pid_ && WIFSTOPPED(ws)) return true;
        if (r == pid_) {
            status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            return false;
        }
        if (now_ms() >= end) return false;
        // The child must not block on a full pipe meanwhile.
        if (!pump(10)) usleep(10000);
    }
}

int Child::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    int64_t end = now_ms() + timeout_ms;
    // Reads until both pipes close or time runs out. Closed pipes do not prove an exit, hence the
    // polling of waitpid below.
    while (now_ms() < end && pump(static_cast<int>(end - now_ms()))) {
    }
    int ws = 0;
    pid_t r = waitpid(pid_, &ws, WNOHANG);
    while (r == 0 && now_ms() < end) {
        usleep(10000);
        r = waitpid(pid_, &ws, WNOHANG);
    }
    if (r != pid_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = 999; // not -1: the destructor must not kill a reaped pid
        return -1;
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return status_;
}

int run_to_end(const std::vector<std::string>& argv, int timeout_ms, std::string* out,
               std::string* err) {
    Child c(argv);
    int status = c.wait_exit(timeout_ms);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return status;
}
