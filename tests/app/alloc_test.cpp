// The loop must never allocate: every allocation the process makes is counted while 10,000
// passes run with both links busy, keys pressed and the views toggled.
//
// How allocations are seen:
// - under AddressSanitizer (dev) its allocator reports every malloc, calloc, realloc and
//   operator new, the C library's own included, to a hook;
// - otherwise (release, armhf) the test program is linked with --wrap for the malloc family, so
//   every call from our code, libstdc++ and (in the static armhf link) the C library lands in
//   the __wrap_ functions below, and operator new is replaced so it goes through them too.
#include "app/monitor.h"
#include "emu/emu.h"
#include "os/clock.h"
#include "peers/packets.h"
#include "test_program.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool counting = false;
uint64_t allocations = 0;

inline void note_allocation() {
    if (counting) ++allocations;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Part of every sanitizer runtime's allocator interface; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void on_malloc(const volatile void*, size_t) {
    note_allocation();
}
void on_free(const volatile void*) {}

bool install_counter() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return installed;
}

} // namespace

#else

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t count, size_t n);
void* __real_realloc(void* p, size_t n);
void* __real_aligned_alloc(size_t align, size_t n);
int __real_posix_memalign(void** out, size_t align, size_t n);

void* __wrap_malloc(size_t n) {
    note_allocation();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t count, size_t n) {
    note_allocation();
    return __real_calloc(count, n);
}
void* __wrap_realloc(void* p, size_t n) {
    note_allocation();
    return __real_realloc(p, n);
}
void* __wrap_aligned_alloc(size_t align, size_t n) {
    note_allocation();
    return __real_aligned_alloc(align, n);
}
int __wrap_posix_memalign(void** out, size_t align, size_t n) {
    note_allocation();
    return __real_posix_memalign(out, align, n);
}
}

// The library's operator new calls malloc from inside the shared libstdc++, out of reach of
// --wrap in a dynamic link; these go through the wrapped malloc instead.
namespace {

void* counted_new(size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* counted_new_aligned(size_t n, std::align_val_t al) {
    size_t align = static_cast<size_t>(al) < sizeof(void*) ? sizeof(void*) : size_t(al);
    void* p = nullptr;
    if (posix_memalign(&p, align, n ? n : 1) == 0) return p;
    throw std::bad_alloc();
}

bool install_counter() {
    return true;
}

} // namespace

void* operator new(size_t n) {
    return counted_new(n);
}
void* operator new[](size_t n) {
    return counted_new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t al) {
    return counted_new_aligned(n, al);
}
void* operator new[](size_t n, std::align_val_t al) {
    return counted_new_aligned(n, al);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

#endif

namespace {

constexpr int PASSES = 10000;
// Key script: a cycle of 12 s, 16 cycles (the whole 32-span script) over the run's ~200 s.
constexpr int KEY_CYCLES = 16;
constexpr int64_t KEY_CYCLE_MS = 12000;
// The broker sends a datagram every pass; for 9 s of every 18 its stamps are a second old, so
// the subscriber drops them and the screens go back and forth between the shared gamepad and
// the legacy RC stream.
constexpr int64_t BROKER_ON_MS = 9000;
constexpr uint32_t STALE_STAMP_MS = 1000;
constexpr int64_t BROKER_PERIOD_MS = 18000;

int bound_udp(const char* ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the peers do inside the counted window: plain system calls on fixed buffers.
struct Peers {
    int legacy = -1;
    int broker = -1;
    sockaddr_in subscriber = {};
    bool subscribed = false;
    uint16_t rc_seq = 0;
    uint16_t broker_seq = 0;
    uint64_t rc_sent = 0;
    uint64_t broker_sent = 0;

    void feed(const EmuGoggles& goggles, int64_t since_start_ms) {
        uint8_t buf[128];
        // Acks back to the legacy sender, drained so its queue never fills.
        while (recv(legacy, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        while (recvfrom(broker, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                        &len) > 0) {
            subscriber = from;
            subscribed = true;
            len = sizeof from;
        }

        RcSample s;
        s.seq = ++rc_seq;
        for (int i = 0; i < CHANNEL_COUNT; ++i)
            s.channels[i] = static_cast<int16_t>((rc_seq * 37 + i * 2500) % 20001 - 10000);
        uint8_t rc[RC_PACKET_LEN];
        peer_build_rc_packet(s, rc);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(RCLINK_PORT);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(legacy, rc, sizeof rc, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
            ++rc_sent;

        if (!subscribed) return;
        bool fresh = since_start_ms % BROKER_PERIOD_MS < BROKER_ON_MS;
        InputRecord r;
        r.session = 0x1A2B;
        r.seq = ++broker_seq;
        r.flags = INPUT_FLAG_GAMEPAD;
        r.held = static_cast<uint16_t>(1u << (broker_seq / 25 % 16));
        r.counters[broker_seq / 25 % 16] = static_cast<uint8_t>(broker_seq / 400);
        for (int i = 0; i < AXIS_COUNT; ++i)
            r.axes[i] = static_cast<int16_t>((broker_seq * 53 + i * 5000) % 20001 - 10000);
        uint8_t dgram[BROKER_DATAGRAM_LEN];
        uint32_t stamp = static_cast<uint32_t>(emu_now_ms(goggles)) - (fresh ? 0 : STALE_STAMP_MS);
        peer_build_broker_datagram(stamp, r, dgram);
        if (sendto(broker, dgram, sizeof dgram, 0, reinterpret_cast<sockaddr*>(&subscriber),
                   sizeof subscriber) > 0)
            ++broker_sent;
    }
};

// What the loop showed, gathered without allocating.
struct Seen {
    int view_toggles = 0;
    int shared_passes = 0;
    int legacy_passes = 0;
    int gamepad_passes = 0;
    int hold_passes = 0;
};

// The counter itself: one malloc and one operator new seen, in this build's way of seeing them.
TEST(LoopAllocations, CounterSeesMallocAndNew) {
    ASSERT_TRUE(install_counter());
    static void* volatile sink;
    allocations = 0;
    counting = true;
    sink = std::malloc(24);
    std::free(sink);
    sink = new int(7);
    delete static_cast<int*>(sink);
    counting = false;
    EXPECT_EQ(allocations, 2u);
}

TEST(LoopAllocations, NoneInTenThousandBusyPasses) {
    ASSERT_TRUE(install_counter());
    TestProgram p;

    for (int i = 0; i < KEY_CYCLES; ++i) {
        int64_t t = 1000 + i * KEY_CYCLE_MS;
        // A PLAY press well short of the 3 s exit hold, then a MIDDLE press: the view toggles.
        ASSERT_TRUE(emu_adc_add_span(&p.goggles.adc, t, t + 2000, EMU_ADC_RAW_PLAY));
        ASSERT_TRUE(emu_adc_add_span(&p.goggles.adc, t + 5000, t + 5150, EMU_ADC_RAW_MIDDLE));
    }

    Peers peers;
    peers.legacy = bound_udp("127.0.0.2", 0);
    peers.broker = bound_udp("127.0.0.1", BROKER_PORT);
    ASSERT_GE(peers.legacy, 0);
    ASSERT_GE(peers.broker, 0);

    ASSERT_EQ(monitor_start(&p), 0);
    // The loop's diagnostics go to a file for the run: a pipe could fill and block it.
    fflush(stderr);
    int saved_err = dup(2);
    int log = open("/tmp", O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(log, 0);
    dup2(log, 2);
    Seen seen;
    bool last_view = p.diag_view;
    int went_on = 0;
    const int64_t start_ms = emu_clock_us(p.goggles) / 1000;

    allocations = 0;
    counting = true;
    for (int pass = 0; pass < PASSES; ++pass) {
        peers.feed(p.goggles, emu_clock_us(p.goggles) / 1000 - start_ms);
        went_on += loop_pass(&p, now_ms()) == PassOutcome::GoOn;
        seen.view_toggles += p.diag_view != last_view;
        last_view = p.diag_view;
        seen.shared_passes += p.view.source == Source::Shared;
        seen.legacy_passes += p.view.source == Source::LegacyDirect;
        seen.gamepad_passes += p.view.profile == Profile::Gamepad;
        seen.hold_passes += p.gesture.hold_start_ms >= 0;
    }
    counting = false;

    fflush(stderr);
    dup2(saved_err, 2);
    close(saved_err);
    char text[4096] = {};
    ssize_t got = pread(log, text, sizeof text - 1, 0);
    close(log);
    std::string err(text, got > 0 ? size_t(got) : 0);

    EXPECT_EQ(allocations, 0u);

    // The run did what it set out to do.
    EXPECT_EQ(went_on, PASSES);
    EXPECT_EQ(seen.view_toggles, KEY_CYCLES);
    EXPECT_GT(seen.hold_passes, KEY_CYCLES * 20); // PLAY held about 2 s a cycle, never 3
    EXPECT_GT(seen.shared_passes, PASSES / 4);
    EXPECT_GT(seen.legacy_passes, PASSES / 4);
    EXPECT_GT(seen.gamepad_passes, PASSES / 4);
    EXPECT_GT(p.legacy.accepted, uint32_t(PASSES) * 9 / 10);
    EXPECT_GT(peers.broker_sent, uint64_t(PASSES) * 9 / 10);
    EXPECT_GE(p.goggles.fb_model.stats.frame_pans_ok, PASSES / 5);
    EXPECT_NE(err.find("rclink: bound"), std::string::npos) << err;
    EXPECT_NE(err.find("render: max"), std::string::npos) << err;
    EXPECT_TRUE(emu_fb_gui_page_intact(p.goggles.fb_model));

    close(peers.legacy);
    close(peers.broker);
}

} // namespace
