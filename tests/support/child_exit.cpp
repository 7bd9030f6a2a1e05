/*
 * Runs a test body in a forked child and brings back its exit status and, through a pipe, the text
 * made when its exit hook runs. The hook receives no context, so the pipe end and the callback
 * reach it through file-level variables that only the child sets.
 */
#include "child_exit.h"

#include "emu/emu.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child's own copies, set after the fork.
int report_fd = -1;
const std::function<std::string()>* report = nullptr;

void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void say_at_exit(const EmuGoggles&, int) {
    std::string text = (*report)();
    write_all(report_fd, text.data(), text.size());
}

} // namespace

ChildExit run_to_exit_in_child(EmuGoggles* goggles, const std::function<void()>& body,
                               const std::function<std::string()>& at_exit) {
    ChildExit end;
    int fds[2];
    if (::pipe(fds) != 0) return end;
    std::fflush(nullptr); // nothing buffered before the fork is written twice
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return end;
    }
    if (pid == 0) {
        ::close(fds[0]);
        report_fd = fds[1];
        report = &at_exit;
        goggles->exit_hook = say_at_exit;
        body();
        ::_exit(97);
    }
    ::close(fds[1]);
    char buf[512];
    // Ends when no write end is open, which is why the parent closed its own first. Reading before
    // waitpid keeps a child with more text than the pipe holds from blocking forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        end.said.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) end.status = WEXITSTATUS(status);
    return end;
}
