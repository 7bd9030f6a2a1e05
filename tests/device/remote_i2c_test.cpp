#include "device/remote_i2c.h"

#include "emu/emu.h"
#include "goggles/pelian_goggles_hw.h"
#include "os/bytes.h"
#include "os/os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class RemoteI2c : public ::testing::Test {
  protected:
    EmuGoggles goggles;
};

Bytes sent_bytes(const EmuI2cTransaction& t) {
    return Bytes(t.bytes, t.bytes + t.len);
}

} // namespace

TEST_F(RemoteI2c, OpenAndClose) {
    int32_t fd = remote_i2c_open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(goggles.i2c_model.stats.open_flags, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(emu_core_fd_device(goggles.core, fd), EMU_DEV_I2C);
    EXPECT_EQ(remote_i2c_close(fd), 0);
    EXPECT_EQ(emu_core_fd_device(goggles.core, fd), EMU_DEV_NONE);
    // a negative descriptor comes back unchanged
    EXPECT_EQ(remote_i2c_close(-1), -1);
    EXPECT_EQ(remote_i2c_close(-7), -7);

    goggles.i2c.present = false;
    errno = 0;
    EXPECT_EQ(remote_i2c_open(), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The driver sees exactly these bytes; on the armhf build the payload field is the payload's
// real 32-bit address, on a 64-bit host the model completes it from the request's address.
TEST_F(RemoteI2c, RequestsAreByteExact) {
    struct Case {
        const char* name;
        std::function<int32_t(int32_t)> call;
        uint32_t op;
        Bytes payload;
    };
    uint8_t value = 0;
    const Case cases[] = {
        {"select",
         [](int32_t fd) { return remote_i2c_select(fd, 1, 0x43); },
         1,
         {0x01, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0, 0, 0, 0, 0, 0}},
        {"set page", lt8668_set_page, 2, {0x01, 0, 0, 0, 0x43, 0, 0, 0, 0x02, 0, 0, 0, 0xFF, 0xE0}},
        {"read B7",
         [&](int32_t fd) { return lt8668_read_reg(fd, 0xB7, &value); },
         3,
         {0x01, 0, 0, 0, 0x43, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0xB7, 0x00}},
        {"read AC",
         [&](int32_t fd) { return lt8668_read_reg(fd, 0xAC, &value); },
         3,
         {0x01, 0, 0, 0, 0x43, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0xAC, 0x00}},
    };
    int32_t fd = remote_i2c_open();
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t index = emu_i2c_transaction_total(goggles.i2c_model);
        EXPECT_EQ(c.call(fd), 0);
        ASSERT_EQ(emu_i2c_transaction_total(goggles.i2c_model), index + 1);
        EmuI2cTransaction t = emu_i2c_transaction_at(goggles.i2c_model, index);
        EXPECT_EQ(t.error, 0);
        EXPECT_EQ(t.op, c.op);
        EXPECT_EQ(t.len, c.payload.size());
        EXPECT_EQ(sent_bytes(t), c.payload);
    }
}

TEST_F(RemoteI2c, ReadStoresTheByteOnlyOnSuccess) {
    goggles.i2c.readings[0] = {0x02, 0x02, 0x01};
    int32_t fd = remote_i2c_open();
    ASSERT_EQ(remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR), 0);
    ASSERT_EQ(lt8668_set_page(fd), 0);
    uint8_t ad = 0x5A;
    EXPECT_EQ(lt8668_read_reg(fd, 0xAD, &ad), 0);
    EXPECT_EQ(ad, 0x02);

    goggles.i2c.fail_all = true;
    uint8_t ac = 0x5A;
    EXPECT_EQ(lt8668_read_reg(fd, 0xAC, &ac), -1);
    EXPECT_EQ(ac, 0x5A);
    EXPECT_EQ(lt8668_set_page(fd), -1);
    EXPECT_EQ(remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR), -1);
}

// The transport carries a payload up to the limit the goggles' driver promises and refuses a
// longer one whole, before anything reaches the bus: a read of as many registers as fit comes
// back, one byte more is refused and the caller's bytes are left as they were.
TEST_F(RemoteI2c, PayloadsUpToTheTransportsLimitAndNoLonger) {
    int32_t fd = remote_i2c_open();
    ASSERT_EQ(remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR), 0);
    ASSERT_EQ(lt8668_set_page(fd), 0);
    for (uint32_t len : {GOGGLES_I2C_MAX_PAYLOAD, GOGGLES_I2C_MAX_PAYLOAD + 1}) {
        SCOPED_TRACE(len);
        uint8_t payload[GOGGLES_I2C_MAX_PAYLOAD + 1];
        std::memset(payload, 0x5A, sizeof payload);
        put_le32(payload, LT8668_BUS);
        put_le32(payload + 4, LT8668_ADDR);
        put_le32(payload + 8, 1);         // one byte written: the register
        put_le32(payload + 12, len - 17); // the rest of the payload read
        payload[16] = 0xB7;
        uint8_t req[sizeof(goggles_i2c_req)];
        put_le32(req, GOGGLES_I2C_WRITE_READ);
        put_le32(req + 4, len);
        put_le32(req + 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload)));
        errno = 0;
        int rc = os_ioctl(fd, GOGGLES_I2C_XFER, req);
        if (len <= GOGGLES_I2C_MAX_PAYLOAD) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(payload[17], 0x01); // B7 of the normal mode
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(payload[17], 0x5A);
        }
    }
}
