/*
 * Stands in for the I2C driver at open and ioctl and plays the chip's registers behind it. A
 * transfer is counted and logged first, then checked for errors and scripted failures, and only
 * then reaches transact, which may change the chip's page or write reply bytes into the caller's
 * payload. The page and the number of selects last from one call to the next and together decide
 * what a register read returns, so a caller selects, writes the page register, then reads.
 */
#include "emu/i2c_model.h"
#include "os/bytes.h"

#include <cerrno>
#include <cstring>
#include <linux/ioctl.h>

namespace {

// The driver's request number, derived here from its parts rather than taken from the program.
constexpr unsigned long I2C_XFER = _IOC(_IOC_READ | _IOC_WRITE, 'A', 0x10, sizeof(goggles_i2c_req));
// The request number encodes the size of goggles_i2c_req, so a change to that struct alone stops
// the build here.
static_assert(I2C_XFER == GOGGLES_I2C_XFER);
constexpr uint32_t OP_SELECT = GOGGLES_I2C_SELECT;
constexpr uint32_t OP_WRITE = GOGGLES_I2C_WRITE;
constexpr uint32_t OP_WRITE_READ = GOGGLES_I2C_WRITE_READ;
constexpr uint32_t CHIP_BUS = GOGGLES_CHIP_BUS;
constexpr uint32_t CHIP_ADDR = GOGGLES_CHIP_ADDR;
constexpr uint8_t CHIP_PAGE_REG = GOGGLES_CHIP_PAGE_REG;
constexpr uint8_t CHIP_MODE_PAGE = GOGGLES_CHIP_MODE_PAGE;
// How far apart a request and its payload may lie when both are locals of one frame.
constexpr uintptr_t FRAME_REACH = 64 * 1024;

const char* errno_name(int e) {
    switch (e) {
    case EIO:
        return "EIO";
    case EINVAL:
        return "EINVAL";
    case EFAULT:
        return "EFAULT";
    case ENXIO:
        return "ENXIO";
    default:
        return "error";
    }
}

// The payload's full address: the 32-bit field is all of it on the goggles; on a 64-bit host
// the upper half comes from the request, which lives in the same frame. Null when the result
// does not lie near the request (the payload was not where the driver can find it).
uint8_t* payload_address(const void* request, uint32_t field) {
    auto req = reinterpret_cast<uintptr_t>(request);
    uintptr_t addr = field;
    if constexpr (sizeof(uintptr_t) > sizeof(uint32_t)) {
        // Example: a request at 0x7ffc12345678 with field 0x12345600 gives 0x7ffc12345600, 0x78
        // bytes away and so accepted.
        addr |= req & ~static_cast<uintptr_t>(UINT32_MAX);
        uintptr_t distance = addr > req ? addr - req : req - addr;
        if (distance > FRAME_REACH) return nullptr;
    }
    return reinterpret_cast<uint8_t*>(addr);
}

uint8_t chip_register(const EmuI2cModel& m, const EmuI2cConfig& c, uint8_t reg) {
    if (m.page != CHIP_MODE_PAGE) return 0;
    // The select count starts at 1 and the array at 0: after the second select index 1 answers,
    // after the fifth index 4 is cut to 2. A read before any select uses index 0.
    int reading = m.stats.readings > 0 ? m.stats.readings - 1 : 0;
    if (reading >= EMU_I2C_READINGS) reading = EMU_I2C_READINGS - 1;
    const EmuI2cReading& r = c.readings[reading];
    switch (reg) {
    case GOGGLES_CHIP_REG_B7:
        return r.b7;
    case GOGGLES_CHIP_REG_AD:
        return r.ad;
    case GOGGLES_CHIP_REG_AC:
        return r.ac;
    default:
        return 0;
    }
}

bool addresses_chip(const uint8_t* p) {
    return le32(p) == CHIP_BUS && le32(p + 4) == CHIP_ADDR;
}

// Carries out one decoded transaction on the chip; 0 or an errno.
int transact(EmuI2cModel& m, const EmuI2cConfig& c, uint32_t op, uint8_t* p, uint32_t len) {
    switch (op) {
    case OP_SELECT:
        if (len != 16) return EINVAL;
        return le32(p) == CHIP_BUS && le32(p + 8) == CHIP_ADDR ? 0 : ENXIO;
    case OP_WRITE: {
        // The length test comes first because len - 12 is unsigned and would wrap. A page write
        // has len 14 and count 2: the register at byte 12, its value at 13. A write without data
        // is refused.
        if (len < 12 || le32(p + 8) != len - 12 || len == 12) return EINVAL;
        if (!addresses_chip(p)) return ENXIO;
        // Writes to other registers succeed without effect, as does a lone page register byte (len
        // 13), which carries no value.
        if (p[12] == CHIP_PAGE_REG && len >= 14) m.page = p[13];
        return 0;
    }
    case OP_WRITE_READ: {
        if (len < 16) return EINVAL;
        uint32_t wlen = le32(p + 8);
        uint32_t rlen = le32(p + 12);
        // Checking wlen against len - 16 first keeps the last subtraction from wrapping. Example:
        // len 18 with wlen 1 leaves rlen 1, and the reply lands at byte 17.
        if (wlen == 0 || wlen > len - 16 || rlen != len - 16 - wlen) return EINVAL;
        if (!addresses_chip(p)) return ENXIO;
        // Only the first written byte picks the register; further reply bytes come from the
        // registers after it, wrapping from 0xFF to 0.
        uint8_t reg = p[16];
        for (uint32_t i = 0; i < rlen; i++)
            p[16 + wlen + i] = chip_register(m, c, static_cast<uint8_t>(reg + i));
        return 0;
    }
    default:
        return EINVAL;
    }
}

void trace_transaction(const EmuCore& core, const EmuI2cTransaction& t, const uint8_t* payload) {
    char bytes[3 * EMU_I2C_MAX_PAYLOAD + 1] = "";
    // A refused request is traced too and its len may exceed the log's buffer, hence the cap.
    uint32_t shown = t.len < EMU_I2C_MAX_PAYLOAD ? t.len : EMU_I2C_MAX_PAYLOAD;
    for (uint32_t i = 0; i < shown; i++) std::snprintf(bytes + 3 * i, 4, " %02x", t.bytes[i]);
    // The error case must come first: payload may be null then, and the write-read case reads it.
    if (t.error)
        emu_core_trace(core, "i2c op=%u len=%u%s -> %s", t.op, t.len, bytes, errno_name(t.error));
    else if (t.op == OP_WRITE_READ)
        emu_core_trace(core, "i2c op=%u len=%u%s -> %02x", t.op, t.len, bytes, payload[t.len - 1]);
    else
        emu_core_trace(core, "i2c op=%u len=%u%s", t.op, t.len, bytes);
}

} // namespace

void emu_i2c_set_mode(EmuI2cConfig* c, EmuI2cMode mode) {
    goggles_mode_regs r = GOGGLES_MODE_NORMAL;
    switch (mode) {
    case EMU_I2C_NORMAL:
        break;
    case EMU_I2C_HDMI:
        r = GOGGLES_MODE_HDMI;
        break;
    case EMU_I2C_AV:
        r = GOGGLES_MODE_AV;
        break;
    case EMU_I2C_UNKNOWN:
        r = GOGGLES_MODE_UNKNOWN;
        break;
    case EMU_I2C_ABSENT:
        break;
    }
    // Any mode but absent also brings a missing device back. Scripted failures stay as they were.
    c->present = mode != EMU_I2C_ABSENT;
    for (auto& reading : c->readings) reading = {r.b7, r.ad, r.ac};
}

bool emu_i2c_mode_named(const char* name, EmuI2cMode* out) {
    static constexpr struct {
        const char* name;
        EmuI2cMode mode;
    } names[] = {{"normal", EMU_I2C_NORMAL},
                 {"hdmi", EMU_I2C_HDMI},
                 {"av", EMU_I2C_AV},
                 {"unknown", EMU_I2C_UNKNOWN},
                 {"absent", EMU_I2C_ABSENT}};
    for (const auto& n : names) {
        if (std::strcmp(name, n.name) == 0) {
            *out = n.mode;
            return true;
        }
    }
    return false;
}

bool emu_i2c_set_mode_name(EmuI2cConfig* c, const char* name) {
    EmuI2cMode mode;
    if (!emu_i2c_mode_named(name, &mode)) return false;
    emu_i2c_set_mode(c, mode);
    return true;
}

uint64_t emu_i2c_transaction_total(const EmuI2cModel& m) {
    return m.transactions;
}

EmuI2cTransaction emu_i2c_transaction_at(const EmuI2cModel& m, uint64_t index) {
    // The first test keeps the subtraction from wrapping. With 100 transactions made, index 36 is
    // still held (100 - 36 = 64) and 35 is gone.
    if (index >= m.transactions || m.transactions - index > EMU_I2C_LOG) return {};
    return m.log[index % EMU_I2C_LOG];
}

int emu_i2c_open(EmuI2cModel* model, const EmuI2cConfig& c, EmuCore* core, int flags) {
    EmuI2cModel& m = *model;
    m.stats.opens++;
    m.stats.open_flags = flags;
    if (!c.present) {
        emu_core_trace(*core, "open /dev/remote_i2c -> ENOENT");
        errno = ENOENT;
        return -1;
    }
    int fd = emu_core_fd_open(core, EMU_DEV_I2C, 0, -1);
    if (fd >= 0) m.stats.last_fd = fd;
    return fd;
}

int emu_i2c_ioctl(EmuI2cModel* model, const EmuI2cConfig& c, const EmuCore& core,
                  unsigned long request, void* arg) {
    // A wrong request number or a null argument returns before the count, so it uses up no
    // fail_mask bit and leaves no log entry.
    if (request != I2C_XFER) {
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    EmuI2cModel& m = *model;
    uint8_t req[sizeof(goggles_i2c_req)];
    std::memcpy(req, arg, sizeof req);
    uint64_t index = m.transactions++;
    EmuI2cTransaction& t = m.log[index % EMU_I2C_LOG];
    t = {};
    t.op = le32(req);
    t.len = le32(req + 4);
    uint8_t* payload = payload_address(arg, le32(req + 8));
    // Counted before any failure is decided, so a select that fails still moves on to the next
    // reading.
    if (t.op == OP_SELECT) m.stats.readings++;
    t.reading = m.stats.readings;
    if (!payload)
        t.error = EFAULT;
    else if (t.len > EMU_I2C_MAX_PAYLOAD)
        t.error = EINVAL;
    else
        std::memcpy(t.bytes, payload, t.len);
    // Shifting a 64-bit mask by 64 or more is undefined, hence the index limit. A scripted failure
    // skips transact, so the chip's page stays as it was.
    if (!t.error && (c.fail_all || (index < 64 && (c.fail_mask >> index) & 1u))) t.error = EIO;
    if (!t.error) t.error = transact(m, c, t.op, payload, t.len);
    // Traced before errno is set, so nothing the trace calls can overwrite the caller's error.
    trace_transaction(core, t, payload);
    if (t.error) {
        errno = t.error;
        return -1;
    }
    return 0;
}
