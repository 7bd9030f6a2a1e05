// One monitor per pair of goggles: a second one refuses before it claims anything, and the lock
// goes with the first one however that ends.
#include "app/monitor.h"
#include "app/program.h"
#include "device/instance_lock.h"
#include "device_log.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "test_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The mode gate's line on goggles in their normal mode: it has its say before the lock.
const std::string MODE_LINE = "mode: LT8668 B7=0x01 AD=0x00 AC=0x00\n";
const std::string REFUSAL =
    "refusing: pelian-monitor is already running on these goggles (/run/pelian-monitor.lock)\n";

// What one monitor_start printed, and what it returned.
int start(Program* p, std::string* err) {
    ::testing::internal::CaptureStderr();
    int rc = monitor_start(p);
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
}

// Passes until one says stop: what it said, or GoOn when none did within the limit.
PassOutcome pass_until_stop(Program* p, int passes) {
    for (int i = 0; i < passes; ++i) {
        PassOutcome outcome = loop_pass(p, now_ms());
        if (outcome != PassOutcome::GoOn) return outcome;
    }
    return PassOutcome::GoOn;
}

// The first monitor is a second into the exit hold, its tone rising; a second one on the same
// goggles gets as far as the mode gate (which only reads), says why it stops and leaves with its
// own status: the buzzer, the framebuffer and the keys are just as the first one left them, and
// the first one goes on to finish its hold and leave through its own exit.
TEST(InstanceLock, ASecondMonitorOnTheSameGogglesRefusesTouchingNothing) {
    TestProgram first;
    ASSERT_TRUE(emu_adc_add_span(&first.goggles.adc, 0, 60000, EMU_ADC_RAW_PLAY));
    std::string err;
    ASSERT_EQ(start(&first, &err), 0) << err;
    EXPECT_EQ(err.find("refusing"), std::string::npos) << err;
    EXPECT_EQ(first.goggles.lock_model.stats.open_flags & (O_CREAT | O_CLOEXEC),
              O_CREAT | O_CLOEXEC);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(loop_pass(&first, now_ms()), PassOutcome::GoOn);
    const EmuPwmState tone = emu_pwm_state(first.goggles.pwm_model, first.goggles.pwm);
    ASSERT_EQ(tone.enable, 1u);

    const uint64_t pwm_writes = emu_pwm_write_total(first.goggles.pwm_model);
    const EmuPwmStats pwm = emu_pwm_stats(first.goggles.pwm_model, first.goggles.core);
    const EmuFbStats fb = first.goggles.fb_model.stats;
    const int adc_opens = first.goggles.adc_model.stats.opens;
    auto second = std::make_unique<Program>();
    EXPECT_EQ(start(second.get(), &err), EXIT_ALREADY_RUNNING);
    EXPECT_EQ(err, MODE_LINE + REFUSAL);
    EXPECT_EQ(second->lock.fd, -1);
    EXPECT_EQ(emu_pwm_write_total(first.goggles.pwm_model), pwm_writes);
    EXPECT_EQ(emu_pwm_stats(first.goggles.pwm_model, first.goggles.core).open_attempts,
              pwm.open_attempts);
    EXPECT_EQ(emu_pwm_state(first.goggles.pwm_model, first.goggles.pwm).enable, tone.enable);
    EXPECT_EQ(emu_pwm_state(first.goggles.pwm_model, first.goggles.pwm).period_ns, tone.period_ns);
    EXPECT_EQ(first.goggles.fb_model.stats.opens, fb.opens);
    EXPECT_EQ(first.goggles.fb_model.stats.ioctls, fb.ioctls);
    EXPECT_EQ(first.goggles.fb_model.stats.yoffset, fb.yoffset);
    EXPECT_EQ(first.goggles.adc_model.stats.opens, adc_opens);

    // The first one's hold goes on: its tone keeps rising, and its exit is its own.
    EXPECT_EQ(pass_until_stop(&first, 1000), PassOutcome::ExitHold);
    orderly_stop(&first);
    EXPECT_GT(pwm_writes_since(first.goggles, pwm_writes).size(), 3u);
    EXPECT_EQ(emu_pwm_state(first.goggles.pwm_model, first.goggles.pwm).enable, 0u);
    EXPECT_EQ(first.goggles.fb_model.stats.yoffset, 0);
    EXPECT_TRUE(emu_fb_gui_page_intact(first.goggles.fb_model));
}

// A holder in another process that ends without a word (it exits, or it is killed): the kernel
// drops its lock, and the next monitor starts. While it lived, a monitor refused.
TEST(InstanceLock, GoesWithItsHolderHoweverItEnds) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exits");
        TestProgram p;
        int took[2], go[2];
        ASSERT_EQ(pipe(took), 0);
        ASSERT_EQ(pipe(go), 0);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            InstanceLock lock;
            char held = instance_lock_take(&lock) == InstanceLockResult::Held ? 'y' : 'n';
            if (write(took[1], &held, 1) != 1) _exit(2);
            char c;
            (void)!read(go[0], &c, 1); // until the parent says so, or kills us
            _exit(0);                  // the descriptor still open: no unlock, no close
        }
        close(took[1]);
        close(go[0]);
        char held = 0;
        ASSERT_EQ(read(took[0], &held, 1), 1);
        EXPECT_EQ(held, 'y');

        auto refused = std::make_unique<Program>();
        std::string err;
        EXPECT_EQ(start(refused.get(), &err), EXIT_ALREADY_RUNNING) << err;
        EXPECT_EQ(err, MODE_LINE + REFUSAL);
        EXPECT_EQ(p.goggles.fb_model.stats.opens, 0);
        EXPECT_EQ(emu_pwm_write_total(p.goggles.pwm_model), 0u);

        if (killed)
            ASSERT_EQ(kill(pid, SIGKILL), 0);
        else
            ASSERT_EQ(write(go[1], "x", 1), 1);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                         : WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  true)
            << status;
        close(took[0]);
        close(go[1]);

        EXPECT_EQ(start(&p, &err), 0) << err;
        EXPECT_GE(p.lock.fd, 0);
    }
}

// /run cannot hold the lock file: said in one line with the system's reason, and the program
// runs, as it did before there was a lock.
TEST(InstanceLock, ALockFileThatCannotBeMadeIsSaidAndTheProgramRuns) {
    TestProgram p;
    p.goggles.lock.open_error = EROFS;
    std::string err;
    EXPECT_EQ(start(&p, &err), 0) << err;
    EXPECT_NE(err.find("lock: /run/pelian-monitor.lock: Read-only file system (a second monitor "
                       "would not be refused)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(p.lock.fd, -1);
    EXPECT_GT(p.goggles.fb_model.stats.opens, 0);
}

} // namespace
