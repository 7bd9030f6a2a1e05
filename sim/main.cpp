// pelian-sim: the program, unchanged, on emulated goggles. The options configure the device
// models; sockets and the network are real. At exit one summary line follows the program's own.
#include "app/monitor.h"
#include "emu/emu.h"
#include "emu/png.h"
#include "os/safe_text.h"
#include "os/stop_signals.h"
#include "sim/options.h"
#include "sim/screen.h"
#include "sim/window.h"
#include "tools/common/tool.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The trace's file under its stream: the first write that fails is kept, to be reported at the
// end, and the rest of the trace is dropped.
struct TraceFile {
    int fd = -1;
    int error = 0;
};

struct Sim {
    SimOptions opts;
    PngScratch png; // the PNG's working memory, made before anything runs
    // Where the PNG goes, found at start: the file --png names, through its symbolic links
    // (which stay links), and the temporary file beside it that replaces it once complete.
    std::string png_target;
    std::string png_temp;
    FILE* trace = nullptr;
    TraceFile trace_file;
    int64_t start_ms = 0; // emulated clock at start: time 0 of --keys and --run-ms
    bool window = false;
    bool stop_raised = false;
    bool paused = false;
};

Sim sim;
// The program's one record, as in its own entry.
Program program;

// --- the exit line, built without stdio: it may be written from the program's signal handler ---

// A line on standard error, written whole however long the texts in it (a path, say): a full
// buffer goes out and the line goes on, so its end, and the newline, are never cut off.
struct Line {
    char buf[256] = {};
    size_t len = 0;
    void add(const char* s) {
        for (; *s; ++s) {
            if (len == sizeof buf) flush();
            buf[len++] = *s;
        }
    }
    void add(long v) {
        char digits[24];
        safe_put_int(digits, 0, sizeof digits, v);
        add(digits);
    }
    // The system's text for an error number (a table lookup, safe here unlike strerror).
    void add_error(int err) {
        const char* text = strerrordesc_np(err);
        if (text) {
            add(text);
        } else {
            add("error ");
            add(static_cast<long>(err));
        }
    }
    void flush() {
        size_t off = 0;
        while (off < len) {
            ssize_t w = ::write(2, buf + off, len - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        len = 0;
    }
};

// The page of the last frame the goggles showed: on screen now, or, after the exit pan took the
// display back to 0, the one on screen before it. Only meaningful once a frame pan succeeded.
int last_frame_page(const EmuGoggles& goggles) {
    const EmuFbStats& st = goggles.fb_model.stats;
    return st.yoffset != 0 ? st.yoffset : st.shown_before_exit;
}

// The page as a PNG in a file of its own beside the target, renamed over the target only once
// complete: whatever fails, the target keeps what it held, and only the temporary file goes.
// An existing target's permissions pass to its replacement. 0, or the error number.
int png_replace(const EmuGoggles& goggles, const uint32_t* page) {
    const char* temp = sim.png_temp.c_str();
    struct stat was {};
    bool replaces = ::stat(sim.png_target.c_str(), &was) == 0;
    int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    if (replaces) (void)::fchmod(fd, was.st_mode & 07777);
    ::close(fd);
    errno = 0;
    if (!png_write_page(temp, page, sim_screen_stride(goggles),
                        static_cast<int>(goggles.fb.var.xres),
                        static_cast<int>(goggles.fb.var.yres), &sim.png)) {
        int err = errno != 0 ? errno : EIO;
        ::unlink(temp); // the writer removes what it began; this is in case it did not
        return err;
    }
    if (::rename(temp, sim.png_target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp);
        return err;
    }
    return 0;
}

// The PNG holds the last frame that was on screen, or a line says why there is none. False only
// when the file could not be written.
bool write_png(const EmuGoggles& goggles) {
    const EmuFbStats& st = goggles.fb_model.stats;
    Line line;
    bool written = true;
    const uint32_t* page = nullptr;
    if (!st.mapped) {
        line.add("sim: no PNG written: the framebuffer was never mapped\n");
    } else if (st.frame_pans_ok == 0) {
        // The goggles' own page (or whatever they showed at start) never gave way to a frame.
        line.add("sim: no PNG written: no frame reached the screen");
        if (st.frame_pans_failed > 0) {
            line.add(" (");
            line.add(static_cast<long>(st.frame_pans_failed));
            line.add(" frame pans failed)");
        }
        line.add("\n");
    } else if (!(page = sim_screen_page(goggles, last_frame_page(goggles)))) {
        line.add("sim: no PNG written: the page at line ");
        line.add(static_cast<long>(last_frame_page(goggles)));
        line.add(" lies outside the framebuffer memory\n");
    } else if (int err = png_replace(goggles, page); err != 0) {
        written = false;
        line.add("sim: no PNG written: cannot write ");
        line.add(sim.opts.png);
        line.add(": ");
        line.add_error(err);
        line.add("\n");
    } else {
        return true;
    }
    line.flush();
    return written;
}

ssize_t trace_write(void* cookie, const char* buf, size_t len) {
    TraceFile* t = static_cast<TraceFile*>(cookie);
    size_t off = 0;
    while (t->error == 0 && off < len) {
        ssize_t w = ::write(t->fd, buf + off, len - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) t->error = errno;
        if (w == 0) t->error = EIO;
        if (w > 0) off += static_cast<size_t>(w);
    }
    // Taken either way: once the trace has failed it is reported at the end, and a stream that
    // kept the lines to try again would only fill up.
    return static_cast<ssize_t>(len);
}

// The PNG is written at the end of the run, but a place it cannot be written is found out at
// its start, without opening the target (a FIFO would hang the start; a device is no place for
// a picture): null when it can be, else why not, with the target and the temporary file's path
// set. The target is the file path names, or through its symbolic links the file they lead to;
// it must be a regular file the user may write, or a new one. The folder must take a new file
// (the temporary one, tried and removed here); no file is left behind that was not there.
const char* png_place(const char* path, std::string* target, std::string* temp) {
    std::string t = path;
    for (int hops = 0;; ++hops) {
        char link[PATH_MAX];
        ssize_t n = ::readlink(t.c_str(), link, sizeof link - 1);
        if (n < 0) break;
        if (hops == 40) return std::strerror(ELOOP);
        link[n] = '\0';
        size_t slash = t.rfind('/');
        t = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                         : t.substr(0, slash + 1) + link;
    }
    struct stat st {};
    if (::lstat(t.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        if (::access(t.c_str(), W_OK) != 0) return std::strerror(errno);
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    size_t slash = t.rfind('/');
    *temp = (slash == std::string::npos ? std::string() : t.substr(0, slash + 1)) + ".pelian-sim-" +
            std::to_string(::getpid()) + ".png.part";
    int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(temp->c_str());
    *target = t;
    return nullptr;
}

// Runs once, at the very end, from main after a start-up refusal or from os_exit (which may be
// inside the program's stop-signal handler), and ends the process. The PNG writer allocates
// nothing (its memory is the Sim record's) and uses only open/write/close, and the loop never
// allocates, so nothing here can meet
// a half-done malloc. The trace stream is the one exception: a signal in the middle of a trace
// line would leave that one line cut, which is acceptable for a debugging aid.
//
// The status is the program's, or SIM_OUTPUT_FAILED when the program ended well but the trace
// or the PNG could not be written.
[[noreturn]] void finish(const EmuGoggles& goggles, int status) {
    sigset_t stop;
    stop_signal_set(&stop);
    sigprocmask(SIG_BLOCK, &stop, nullptr); // a second signal must not re-enter us

    bool outputs_ok = true;
    if (sim.opts.png && !write_png(goggles)) outputs_ok = false;
    if (sim.trace) {
        std::fflush(sim.trace);
        if (sim.trace_file.error != 0) {
            outputs_ok = false;
            Line line;
            line.add("sim: trace cut short: cannot write ");
            line.add(sim.opts.trace);
            line.add(": ");
            line.add_error(sim.trace_file.error);
            line.add("\n");
            line.flush();
        }
    }
    if (status == 0 && !outputs_ok) status = SIM_OUTPUT_FAILED;

    const EmuFbStats& st = goggles.fb_model.stats;
    Line line;
    line.add("sim: exit=");
    line.add(static_cast<long>(status));
    line.add(" yoffset=");
    line.add(static_cast<long>(st.yoffset));
    line.add(" pans=");
    line.add(static_cast<long>(st.frame_pans_ok));
    line.add("/");
    line.add(static_cast<long>(st.frame_pans_failed));
    line.add(" gui-page=");
    line.add(emu_fb_gui_page_intact(goggles.fb_model) ? "intact" : "WRITTEN");
    line.add(" buzzer=");
    line.add(emu_pwm_state(goggles.pwm_model, goggles.pwm).enable != 0 ? "on" : "off");
    line.add("\n");
    line.flush();
    // The same way out as os_exit: the program's records stay as they are, nothing is torn down
    // (the window library's teardown is not ours to wait for).
    ::_exit(status);
}

bool stop_handler_installed() {
    struct sigaction sa {};
    if (sigaction(SIGTERM, nullptr, &sa) != 0) return false;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

// After every sleep of the program. --run-ms stops the program with a real SIGTERM, so its own
// handler does the work; before the handler is installed (the mode gate sleeps too) a SIGTERM
// would just kill the process, so the stop waits for it. --pause-at stops the whole process
// (SIGSTOP) at the end of a sleep, so a debugger or a test can act at a moment of the
// program's own time however slowly the machine runs; SIGCONT resumes it.
void on_sleep(EmuGoggles& goggles) {
    if (sim.window) sim_window_update(&goggles);
    int64_t elapsed = emu_clock_us(goggles) / 1000 - sim.start_ms;
    if (sim.opts.pause_at >= 0 && !sim.paused && elapsed >= sim.opts.pause_at &&
        stop_handler_installed()) {
        sim.paused = true;
        if (sim.trace) std::fflush(sim.trace);
        std::raise(SIGSTOP);
    }
    if (sim.opts.run_ms < 0 || sim.stop_raised || elapsed < sim.opts.run_ms) return;
    if (!stop_handler_installed()) return;
    sim.stop_raised = true;
    std::raise(SIGTERM);
}

[[noreturn]] void usage_error(const char* reason) {
    tool_usage_exit("pelian-sim", SIM_USAGE, reason);
}

void configure_goggles(EmuGoggles* g, const SimOptions& o) {
    g->fb.var.xres = o.width;
    g->fb.var.yres = o.height;
    if (o.smem_set) g->fb.fix.smem_len = o.smem;
    g->fb.var.yres_virtual = o.virtual_height;
    g->fb.var.yoffset = o.start_yoffset;
    g->fb.refuse_unlock = o.refuse_unlock;
    g->fb.fail_pans = o.fail_pans;
    char why[200], reason[300];
    if (emu_fb_config_error(g->fb, why, sizeof why)) {
        std::snprintf(reason, sizeof reason,
                      "no framebuffer driver reports that (--size, --smem, --virtual-height, "
                      "--start-yoffset): %s",
                      why);
        usage_error(reason);
    }

    emu_i2c_set_mode(&g->i2c, o.mode);

    emu_adc_set_origin_now(&g->adc, g->core);
    if (o.no_keys) g->adc.present = false;
    for (int i = 0; i < o.key_count; ++i)
        emu_adc_add_span(&g->adc, o.key_spans[i].from_ms, o.key_spans[i].to_ms, o.key_spans[i].raw);

    if (o.no_buzzer) g->pwm.mode = EMU_PWM_MISSING;
}

} // namespace

int main(int argc, char** argv) {
    char err[1024];
    if (!sim_parse_options(argc, argv, &sim.opts, err, sizeof err)) usage_error(err);
    if (sim.opts.help) tool_help_exit(SIM_USAGE, SIM_HELP);

    // Never destroyed: the process ends through finish, with _exit.
    EmuGoggles goggles;
    if (!sim.opts.virtual_time) emu_clock_real(&goggles);
    configure_goggles(&goggles, sim.opts);

    if (sim.opts.png) {
        if (const char* why = png_place(sim.opts.png, &sim.png_target, &sim.png_temp))
            usage_error(("cannot write --png " + std::string(sim.opts.png) + ": " + why).c_str());
    }
    if (sim.opts.trace) {
        sim.trace_file.fd = ::open(sim.opts.trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        static const cookie_io_functions_t trace_io = {nullptr, trace_write, nullptr, nullptr};
        if (sim.trace_file.fd >= 0) sim.trace = fopencookie(&sim.trace_file, "w", trace_io);
        if (!sim.trace)
            usage_error(("cannot write --trace " + std::string(sim.opts.trace) + ": " +
                         std::strerror(errno))
                            .c_str());
        // Whole lines as they happen, so a person or a test can follow a run while it goes.
        std::setvbuf(sim.trace, nullptr, _IOLBF, 0);
    }
    if (sim.opts.window)
        sim.window = sim_window_open(goggles, static_cast<int>(sim.opts.width),
                                     static_cast<int>(sim.opts.height), sim.opts.window_full_size);

    sim.start_ms = emu_clock_us(goggles) / 1000;
    // The trace counts from here, the program's start, as the key script and --pause-at do.
    goggles.core.trace = sim.trace;
    goggles.core.trace_origin_us = emu_clock_us(goggles);
    goggles.sleep_hook = on_sleep;
    goggles.exit_hook = finish;
    finish(goggles, monitor_main(&program));
}
