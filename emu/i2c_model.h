#pragma once
// Model of the goggles' /dev/remote_i2c driver and the LT8668 video chip behind it.
//
// One ioctl per transaction: a 12-byte request {op, len, payload} whose payload is a 32-bit
// address in the caller's memory. On a 64-bit host the model rebuilds the full address from the
// upper half of the request's own address (the program keeps both in one stack frame); on the
// 32-bit goggles build it is the address itself.
//
// The chip answers its three mode registers (page 0xE0: 0xB7, 0xAD, 0xAC) with the values of
// the current reading; each select request starts the next reading, and readings past the
// last configured one repeat it.
#include "emu/core.h"
#include "goggles/pelian_goggles_hw.h"

#include <cstddef>
#include <cstdint>

constexpr int EMU_I2C_READINGS = 3;
constexpr int EMU_I2C_LOG = 64;                                   // transactions kept (the latest)
constexpr uint32_t EMU_I2C_MAX_PAYLOAD = GOGGLES_I2C_MAX_PAYLOAD; // longer: refused (EINVAL)

struct EmuI2cReading {
    uint8_t b7;
    uint8_t ad;
    uint8_t ac;
};

struct EmuI2cConfig {
    bool present = true; // /dev/remote_i2c exists (else open fails with ENOENT)
    EmuI2cReading readings[EMU_I2C_READINGS] = {{0x01, 0, 0}, {0x01, 0, 0}, {0x01, 0, 0}};
    bool fail_all = false;  // every transaction fails with EIO
    uint64_t fail_mask = 0; // bit n: transaction n of the goggles (0-based) fails with EIO
};

// The goggles' modes as the simulator names them ("normal", "hdmi", "av", "unknown",
// "absent"): normal B7 0x01; hdmi B7 0x02, AD 0, AC 0; av 0x02, 0x02, 0x01; unknown 0x00 in
// every reading; absent: no /dev/remote_i2c.
enum EmuI2cMode { EMU_I2C_NORMAL, EMU_I2C_HDMI, EMU_I2C_AV, EMU_I2C_UNKNOWN, EMU_I2C_ABSENT };
void emu_i2c_set_mode(EmuI2cConfig* c, EmuI2cMode mode);
bool emu_i2c_mode_named(const char* name, EmuI2cMode* out); // false for another name
// False (nothing changed) for another name.
bool emu_i2c_set_mode_name(EmuI2cConfig* c, const char* name);

struct EmuI2cTransaction {
    uint32_t op;
    uint32_t len;
    uint8_t bytes[EMU_I2C_MAX_PAYLOAD]; // the payload as the caller sent it (first len bytes)
    int error;                          // 0, or the errno the transaction failed with
    int reading;                        // 1-based reading it belonged to (0 before any select)
};
struct EmuI2cModel;
uint64_t emu_i2c_transaction_total(const EmuI2cModel& m); // failed ones included
// The index-th transaction (0-based); only the latest EMU_I2C_LOG are kept, older
// ones read with op 0.
EmuI2cTransaction emu_i2c_transaction_at(const EmuI2cModel& m, uint64_t index);

struct EmuI2cStats {
    int opens = 0;      // open attempts
    int open_flags = 0; // of the last attempt
    int last_fd = -1;   // descriptor of the last successful open
    int readings = 0;   // select requests seen
};

// What the model keeps.
struct EmuI2cModel {
    EmuI2cStats stats;
    uint64_t transactions = 0;
    EmuI2cTransaction log[EMU_I2C_LOG] = {};
    uint8_t page = 0;
};

// Seam hooks: the device's record and configuration, and the goggles' core.
int emu_i2c_open(EmuI2cModel* m, const EmuI2cConfig& c, EmuCore* core, int flags);
int emu_i2c_ioctl(EmuI2cModel* m, const EmuI2cConfig& c, const EmuCore& core, unsigned long request,
                  void* arg);
