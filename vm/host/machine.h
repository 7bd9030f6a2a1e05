#pragma once
// The test machine: qemu-system-arm with Debian's armhf kernel, its serial console on two pipes
// and its RAM in a shared file that this process maps too. The guest's /init (vm/guest/init)
// runs each line sent to it as "SEQ COMMAND" and answers "@@OK SEQ STATUS"; programs it starts
// in the background announce "@@PID NAME PID" and "@@EXIT NAME STATUS". Everything else the
// console carries goes to a log file.
#include "vm/module/pelian_vm_shm.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>

struct MachineConfig {
    std::string kernel;
    std::string initrd;
    std::string console_log; // everything the console said, for a person debugging
    std::string qemu_log;    // qemu's own standard error
};

class Machine {
  public:
    Machine() = default;
    ~Machine(); // powers the guest off if it still runs, and removes the RAM file
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Starts qemu and waits for the guest's control shell. False, with the reason, on failure.
    bool boot(const MachineConfig& config, int timeout_ms, std::string* why);
    // Milliseconds from qemu's start to the control shell's first word.
    double boot_ms() const { return boot_ms_; }

    // Runs a command line in the guest's control shell; its exit status, or -1 when no answer
    // came within timeout_ms. Lines it printed go to *output when given.
    int run(const std::string& command, int timeout_ms, std::string* output = nullptr);
    // The same in two steps: the line is typed without its end, so that fire() later runs it
    // with no more delay than one character on the console takes. finish() waits for it.
    void prepare(const std::string& command);
    void fire();
    int finish(int timeout_ms);

    // A file of the guest, whole (sent in base64). False if it could not be read.
    bool read_file(const std::string& path, std::string* content, int timeout_ms);

    // Starts a program in the background under NAME (vm/guest/init's start), waits for its PID.
    bool start(const std::string& name, const std::string& command_line, int timeout_ms);
    // Drops what is known of the program NAME, before it is started again.
    void forget(const std::string& name);
    // PID of the program started under NAME, or -1.
    int pid(const std::string& name) const;
    // Its exit status once "@@EXIT" came, else -1.
    int exit_status(const std::string& name) const;
    bool wait_exit(const std::string& name, int timeout_ms);

    // Reads what the console has said so far, waiting at most timeout_ms for something.
    void pump(int timeout_ms);
    // Polls cond every poll_us (reading the console meanwhile) until it holds; false after
    // timeout_ms.
    bool wait_until(const std::function<bool()>& cond, int timeout_ms, int poll_us = 2000);

    // The module's record, and guest physical memory at pa (within the RAM file).
    volatile pvm_state* state() const;
    uint8_t* phys(uint64_t pa) const;

    // Powers the guest off and waits for qemu to end.
    void shutdown();

  private:
    // The steps of boot: the RAM file made and mapped, qemu started on the console's pipes, and
    // why the shell did not answer.
    bool make_ram(std::string* why);
    bool start_qemu(const MachineConfig& config, std::string* why);
    std::string why_no_shell(int timeout_ms);
    void send(const std::string& text);
    void line(const std::string& text);
    bool wait_ok(int seq, int timeout_ms, int* status);

    pid_t qemu_ = -1;
    int to_guest_ = -1;
    int from_guest_ = -1;
    int log_fd_ = -1;
    std::string ram_path_;
    uint8_t* ram_ = nullptr;
    size_t ram_size_ = 0;
    std::string partial_;
    bool ready_ = false;
    double boot_ms_ = 0;
    int next_seq_ = 1;
    int prepared_seq_ = 0;
    std::map<int, int> ok_;
    std::map<std::string, int> pids_;
    std::map<std::string, int> exits_;
    // Output collection: lines not addressed to the host's bookkeeping, and base64 files.
    std::string* collect_ = nullptr;
    bool in_file_ = false;
    std::string file_b64_;
    bool file_done_ = false;
};
