#pragma once
#include "link/packet.h"

#include <cstdint>

constexpr uint16_t BROKER_PORT = 26356;
constexpr int SHARED_BATCH = 32;     // datagrams taken per poll
constexpr int SHARED_RX_BUFFER = 65; // one more than a broker datagram, to see longer ones
constexpr int SHARED_FRESH_MS = 250;
constexpr int SHARED_SUBSCRIBE_MS = 500;
constexpr int SHARED_SESSION_KEEP_MS = 3000;
constexpr int SHARED_HEARTBEAT_MS = 1000;

// The subscriber handle.
struct PelCtrl {
    int32_t fd = -1;
    int32_t broker_port = BROKER_PORT;
    bool live = false;
    bool have_record = false;
    bool record_blocked = false;
    int32_t last_live_ms = 0;
    int32_t next_subscribe_ms = 0;
    InputRecord record = {};
    uint16_t presses[BUTTON_COUNT] = {};
    // next_subscribe_ms starts at 0, which is no moment at all once the clock has wrapped to
    // negative; the first request goes out on this flag instead.
    bool subscribed = false;
    // The age of last_live_ms as last taken (ms_age); restarts at 0 with every commit.
    int32_t live_age_ms = 0;
    // Time of the last datagram from the broker that passed the sender and packet checks,
    // committed or held back by the sequence rules: the broker is alive whatever it re-sends.
    // Its stamp when fresh and unblocked, else the local time it was taken, as last_live_ms of
    // a record it would make. Set with have_record (a datagram can only be held back once there
    // is a record).
    int32_t heard_ms = 0;
    // The age of heard_ms as last taken (ms_age); renewed with every such datagram.
    int32_t heard_age_ms = 0;
};

// The broker's heartbeat, as the diagnostics view reports it.
enum class Heartbeat : int32_t {
    OpenFailed = -1, // the subscriber could not be opened; for the rest of the run
    None = 0,        // not live, and no broker datagram for SHARED_HEARTBEAT_MS
    Present = 1,     // not live, but the broker was heard within that time (or it is early)
    Live = 2,
};

// What the rest of the program reads of the shared input.
struct SharedInputState {
    PelCtrl ctrl = {};
    bool live = false;
    Heartbeat heartbeat = Heartbeat::Present;
    bool gamepad = false;
    int32_t age_ms = -1;
    // The age of the last broker datagram, held back or not, as the heartbeat judges it; -1
    // while none has come. age_ms is the current record's, which may be older.
    int32_t heard_age_ms = -1;
    // Safe values (input_safe_values) from shared_input_open on, whenever not live.
    int16_t axes[AXIS_COUNT] = {};
    int16_t channels[CHANNEL_COUNT] = {};
    uint16_t held = 0;
    uint8_t presses[BUTTON_COUNT] = {};
    uint32_t session = 0;
    bool open_failed = false;
    int32_t open_errno = 0;
    bool blocked = false;
    uint16_t seq = 0;
    uint8_t flags = 0;
    int32_t opened_ms = 0;
    // Time since opened_ms as last taken (ms_age): the heartbeat's reference while no datagram
    // has come.
    int32_t open_age_ms = 0;
    // Polls made, for whoever takes each poll's presses once.
    uint32_t polls = 0;
};

// The handle as opening leaves it, but with no socket: nothing received, a safe record. Such a
// handle takes datagrams only from pel_ctrl_intake, and its polls subscribe to nothing and read
// nothing, yet expire and age what it holds as an open one's do.
void pel_ctrl_start(PelCtrl* h, int port);
// pel_ctrl_start and the socket: 0, or -1 with errno of the call that failed (socket, fcntl or
// bind).
int pel_ctrl_open(PelCtrl* h, int port);
// Whether the handle is live after taking what its socket holds, *now being the clock at the
// call. A datagram is timed anew as it is taken: the broker may have stamped it after the call's
// reading, and against that reading it would look as if from the future. *now comes back as the
// poll's latest reading, from which any age taken after the poll must count.
bool pel_ctrl_poll(PelCtrl* h, int32_t* now);

// What became of one datagram handed to pel_ctrl_intake.
enum class PelIntake : int {
    Filtered = -1, // wrong sender, length, header or packet: never looked at
    Dropped = 0,   // a broker datagram, but behind in sequence or a stale repeat
    Committed = 1, // now the current record
};

// Takes one received datagram (sender address in host order) into the handle, at time now.
// pel_ctrl_poll calls it for each datagram it receives; it touches no socket.
PelIntake pel_ctrl_intake(PelCtrl* h, const uint8_t* buf, size_t len, uint32_t sender_addr,
                          uint16_t sender_port, int32_t now);

// The subscriber as shared_input_open leaves it at now, on a handle without a socket
// (pel_ctrl_start).
void shared_input_start(SharedInputState* s, int32_t now);
// 0, or -1 with the failure kept in open_failed and open_errno; opened at now.
int shared_input_open(SharedInputState* s, int32_t now);
// The new live, polled at now.
bool shared_input_poll(SharedInputState* s, int32_t now);
