/*
 * Runs an emulated ARM guest as a child process and deals with it in two ways: numbered commands
 * over its serial console, and direct access to its RAM through a shared file mapping. No thread
 * reads the console in the background, so replies are taken in only while a wait or pump is
 * running. pump cuts the incoming bytes into lines, line sorts them into flags and maps, and
 * wait_until polls a condition over that state. boot has to succeed before commands are sent or
 * guest memory is touched.
 */
#include "machine.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The guest has 1 GiB; its kernel is told to use the first 512 MiB, so the devices' memory
// above that is the module's and the host's alone.
constexpr uint64_t GUEST_RAM_BYTES = 1ull << 30;
// panic=-1 makes a panicking kernel reboot at once, and qemu's -no-reboot turns that into an exit,
// so a guest crash shows up here as the end of the console rather than as silence.
const char KERNEL_ARGS[] = "mem=512M fbcon=map:1 console=ttyAMA0 quiet panic=-1";
// The part of the RAM file the host maps: from below the converter's block to the end of the
// framebuffer's largest memory.
constexpr uint64_t MAP_BASE = 0x60000000u;
constexpr uint64_t MAP_END = uint64_t{PVM_FB_PHYS} + PVM_FB_MAX;
// The layout the module was built with (it checks the same offsets on its side).
static_assert(offsetof(pvm_state, adc_raw) == PVM_OFFSET_ADC_RAW);
static_assert(offsetof(pvm_state, fb_yoffset) == PVM_OFFSET_FB_YOFFSET);
static_assert(offsetof(pvm_state, pwm_count) == PVM_OFFSET_PWM_COUNT);
static_assert(offsetof(pvm_state, pwm_log) == PVM_OFFSET_PWM_LOG);
static_assert(sizeof(pvm_pwm_entry) == PVM_PWM_ENTRY_SIZE);

// qemu-system-arm for the machine: its RAM the shared file, its serial console on standard
// input and output.
std::vector<std::string> qemu_command(const MachineConfig& config, const std::string& ram_path) {
    // share=on makes the guest's writes reach the file, and so this process's mapping of it. The
    // size here and -m below must agree: 1 << 30 bytes is 1024 MiB.
    const std::string backend =
        "memory-backend-file,id=ram,size=" + std::to_string(GUEST_RAM_BYTES) +
        ",mem-path=" + ram_path + ",share=on";
    return {"qemu-system-arm",
            "-M",
            "virt,memory-backend=ram",
            "-object",
            backend,
            "-accel",
            "tcg",
            "-cpu",
            "cortex-a15",
            "-m",
            "1024",
            "-kernel",
            config.kernel,
            "-initrd",
            config.initrd,
            "-append",
            KERNEL_ARGS,
            "-display",
            "none",
            "-nodefaults",
            "-no-reboot",
            "-monitor",
            "none",
            "-chardev",
            "stdio,id=console,signal=off",
            "-serial",
            "chardev:console"};
}

// The steady clock keeps deadlines right when the wall clock is set during a run.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Each character adds 6 bits to val, and a byte is taken from the top as soon as 8 are waiting.
// For "TWFu", T (19) and W (22) give 1238 with 12 bits; shifting right by 4 yields 77, 'M', and 4
// bits stay for the next byte. The mask drops bits already written out. Decoding ends at the first
// '='; any other foreign character fails it, leaving *out partly filled.
bool base64_decode(const std::string& in, std::string* out) {
    int val = 0, bits = 0;
    out->clear();
    for (char ch : in) {
        int d;
        if (ch >= 'A' && ch <= 'Z')
            d = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            d = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            d = ch - '0' + 52;
        else if (ch == '+')
            d = 62;
        else if (ch == '/')
            d = 63;
        else if (ch == '=')
            break;
        else
            return false;
        val = (val << 6) | d;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((val >> bits) & 0xFF));
        }
    }
    return true;
}

// Keeps other console output, such as kernel messages with spaces or brackets, out of a file being
// received.
bool is_base64_line(const std::string& s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '='))
            return false;
    return true;
}

} // namespace

Machine::~Machine() {
    // Comes first because shutdown still pumps the console, which writes to log_fd_.
    shutdown();
    if (ram_) munmap(ram_, ram_size_);
    // The path is still set here only when boot did not complete; a successful boot has already
    // unlinked the file and cleared it.
    if (!ram_path_.empty()) unlink(ram_path_.c_str());
    if (log_fd_ >= 0) close(log_fd_);
}

bool Machine::boot(const MachineConfig& config, int timeout_ms, std::string* why) {
    if (!make_ram(why)) return false;
    const double t0 = now_ms();
    if (!start_qemu(config, why)) return false;
    if (!wait_until([&] { return ready_; }, timeout_ms, 20000)) {
        *why =
            why_no_shell(timeout_ms) + " (see " + config.console_log + ", " + config.qemu_log + ")";
        return false;
    }
    boot_ms_ = now_ms() - t0;
    // qemu has the file mapped by now: nothing is left behind if this process is killed.
    unlink(ram_path_.c_str());
    ram_path_.clear();
    return true;
}

bool Machine::make_ram(std::string* why) {
    // The RAM file lives in memory where it can: the guest writes its framebuffer into it.
    char path[] = "/dev/shm/pelian-vm-ram-XXXXXX";
    char fallback[] = "/tmp/pelian-vm-ram-XXXXXX";
    int fd = mkstemp(path);
    // Copied after mkstemp, which replaces the XXXXXX in place with the real name.
    ram_path_ = path;
    if (fd < 0) {
        fd = mkstemp(fallback);
        ram_path_ = fallback;
    }
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(GUEST_RAM_BYTES)) != 0) {
        *why = std::string("cannot make the guest's RAM file: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    ram_size_ = MAP_END - MAP_BASE;
    // Only the window from MAP_BASE to MAP_END is mapped, so the file offset is the window's
    // distance from the start of guest RAM. The mapping outlives the descriptor closed below; qemu
    // opens the file by its path.
    void* m = mmap(nullptr, ram_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   static_cast<off_t>(MAP_BASE - PVM_RAM_PHYS));
    close(fd);
    if (m == MAP_FAILED) {
        *why = std::string("cannot map the guest's RAM file: ") + std::strerror(errno);
        return false;
    }
    ram_ = static_cast<uint8_t*>(m);
    return true;
}

bool Machine::start_qemu(const MachineConfig& config, std::string* why) {
    log_fd_ = open(config.console_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int qemu_log = open(config.qemu_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv = qemu_command(config, ram_path_);
    std::vector<char*> args;
    // args points into the strings of argv, so argv must stay alive and unchanged until execvp.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    qemu_ = fork();
    if (qemu_ == 0) {
        // The machine ends with this process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The copies dup2 makes do not inherit O_CLOEXEC, so qemu keeps these while the original
        // pipe ends close at exec.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        if (qemu_log >= 0) dup2(qemu_log, 2);
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the parent's exit handlers and buffered
        // output; why_no_shell then reports status 127.
        _exit(127);
    }
    // The parent must drop its copy of the child's output end, or read would never see end of file
    // after qemu exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (qemu_log >= 0) close(qemu_log);
    to_guest_ = in_pipe[1];
    from_guest_ = out_pipe[0];
    if (qemu_ < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string Machine::why_no_shell(int timeout_ms) {
    int status = 0;
    if (waitpid(qemu_, &status, WNOHANG) != qemu_)
        return "the guest's control shell did not answer within " +
               std::to_string(timeout_ms / 1000) + " s";
    // The child has been reaped, so its PID may be reused; -1 keeps shutdown from waiting on it or
    // killing it. A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
    qemu_ = -1;
    return "qemu-system-arm ended (status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
           ") before the guest's control shell answered";
}

void Machine::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size() && to_guest_ >= 0) {
        ssize_t n = write(to_guest_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Machine::line(const std::string& text) {
    if (log_fd_ >= 0) {
        std::string l = text + "\n";
        if (write(log_fd_, l.data(), l.size()) < 0) {
        }
    }
    // Tested before everything else: it must be recognised while in_file_ is set, and it would
    // also match the "@@FILE" prefix below.
    if (starts_with(text, "@@FILE-END")) {
        in_file_ = false;
        file_done_ = true;
        return;
    }
    if (in_file_) {
        if (is_base64_line(text)) file_b64_ += text;
        return;
    }
    // Room for the 63 characters that %63s allows, plus the terminating zero.
    char name[64];
    int a = 0, b = 0;
    if (starts_with(text, "@@READY")) {
        ready_ = true;
    } else if (std::sscanf(text.c_str(), "@@OK %d %d", &a, &b) == 2) {
        ok_[a] = b;
    } else if (std::sscanf(text.c_str(), "@@PID %63s %d", name, &a) == 2) {
        pids_[name] = a;
    } else if (std::sscanf(text.c_str(), "@@EXIT %63s %d", name, &a) == 2) {
        exits_[name] = a;
    } else if (starts_with(text, "@@FILE")) {
        in_file_ = true;
        file_b64_.clear();
    } else if (collect_) {
        *collect_ += text + "\n";
    }
}

void Machine::pump(int timeout_ms) {
    if (from_guest_ < 0) return;
    pollfd p{from_guest_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(from_guest_, buf, sizeof buf);
    // End of file or a read error closes the console for good; wait_until sees from_guest_ below 0
    // and stops early instead of running out its timeout.
    if (n <= 0) {
        close(from_guest_);
        from_guest_ = -1;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            line(partial_);
            partial_.clear();
        } else {
            // An unfinished line stays in partial_ across calls, so a marker split between two
            // reads is still recognised whole.
            partial_ += buf[i];
        }
    }
}

bool Machine::wait_until(const std::function<bool()>& cond, int timeout_ms, int poll_us) {
    const double deadline = now_ms() + timeout_ms;
    for (;;) {
        if (cond()) return true;
        // The condition gets one last test, since it may have become true after the check above.
        if (now_ms() >= deadline || from_guest_ < 0) return cond();
        pump(0);
        if (cond()) return true;
        // Wait on the console, so a marker is taken as soon as it comes.
        pump(poll_us >= 1000 ? poll_us / 1000 : 0);
        if (poll_us < 1000) usleep(static_cast<useconds_t>(poll_us));
    }
}

bool Machine::wait_ok(int seq, int timeout_ms, int* status) {
    bool ok = wait_until([&] { return ok_.count(seq) != 0; }, timeout_ms, 5000);
    if (ok) {
        *status = ok_[seq];
        // Each answer is used once. One that arrives after its timeout stays under its own number
        // and cannot be taken for a later command's.
        ok_.erase(seq);
    }
    return ok;
}

int Machine::run(const std::string& command, int timeout_ms, std::string* output) {
    prepare(command);
    collect_ = output;
    fire();
    int status = finish(timeout_ms);
    collect_ = nullptr;
    return status;
}

// Only one line can be pending: call fire and finish before the next prepare or run, whose text
// would otherwise join the unfinished line and replace prepared_seq_.
void Machine::prepare(const std::string& command) {
    prepared_seq_ = next_seq_++;
    send(std::to_string(prepared_seq_) + " " + command);
}

void Machine::fire() {
    send("\n");
}

int Machine::finish(int timeout_ms) {
    int status = -1;
    if (!wait_ok(prepared_seq_, timeout_ms, &status)) return -1;
    return status;
}

bool Machine::read_file(const std::string& path, std::string* content, int timeout_ms) {
    file_done_ = false;
    file_b64_.clear();
    // Status 0 is not enough; the end marker must have come before the command's answer.
    if (run("show " + path, timeout_ms) != 0 || !file_done_) return false;
    return base64_decode(file_b64_, content);
}

void Machine::forget(const std::string& name) {
    pids_.erase(name);
    exits_.erase(name);
}

bool Machine::start(const std::string& name, const std::string& command_line, int timeout_ms) {
    // Without this, a PID left from an earlier program of the same name would satisfy the wait
    // below at once.
    forget(name);
    if (run("start " + name + " " + command_line, timeout_ms) != 0) return false;
    return wait_until([&] { return pids_.count(name) != 0; }, timeout_ms);
}

int Machine::pid(const std::string& name) const {
    auto it = pids_.find(name);
    return it == pids_.end() ? -1 : it->second;
}

int Machine::exit_status(const std::string& name) const {
    auto it = exits_.find(name);
    return it == exits_.end() ? -1 : it->second;
}

bool Machine::wait_exit(const std::string& name, int timeout_ms) {
    return wait_until([&] { return exits_.count(name) != 0; }, timeout_ms, 5000);
}

// volatile makes the compiler reload fields that the guest changes behind its back.
volatile pvm_state* Machine::state() const {
    return reinterpret_cast<volatile pvm_state*>(phys(PVM_STATE_PHYS));
}

// pa must lie from MAP_BASE up to, not including, MAP_END, after the RAM is mapped: 0x60001000
// becomes ram_ + 0x1000.
uint8_t* Machine::phys(uint64_t pa) const {
    return ram_ + (pa - MAP_BASE);
}

void Machine::shutdown() {
    if (qemu_ <= 0) return;
    if (to_guest_ >= 0) {
        // Number 0 is never given to a command, as next_seq_ starts at 1.
        send("0 poweroff -f\n");
        close(to_guest_);
        to_guest_ = -1;
    }
    const double deadline = now_ms() + 10000;
    int status = 0;
    while (waitpid(qemu_, &status, WNOHANG) == 0) {
        if (now_ms() >= deadline) {
            kill(qemu_, SIGKILL);
            waitpid(qemu_, &status, 0);
            break;
        }
        // Keeps emptying the console, so qemu cannot block on a full pipe while it is powering
        // off.
        pump(50);
    }
    qemu_ = -1;
    if (from_guest_ >= 0) close(from_guest_);
    from_guest_ = -1;
}
