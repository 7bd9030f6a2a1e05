#include "device/remote_i2c.h"

#include "emu/emu.h"

#include <cerrno>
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
    EXPECT_EQ(emu_i2c_stats().open_flags, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(emu_fd_device(fd), EMU_DEV_I2C);
    EXPECT_EQ(remote_i2c_close(fd), 0);
    EXPECT_EQ(emu_fd_device(fd), EMU_DEV_NONE);
    // a negative descriptor comes back unchanged
    EXPECT_EQ(remote_i2c_close(-1), -1);
    EXPECT_EQ(remote_i2c_close(-7), -7);

    emu_i2c().present = false;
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
        uint64_t index = emu_i2c_transaction_total();
        EXPECT_EQ(c.call(fd), 0);
        ASSERT_EQ(emu_i2c_transaction_total(), index + 1);
        EmuI2cTransaction t = emu_i2c_transaction_at(index);
        EXPECT_EQ(t.error, 0);
        EXPECT_EQ(t.op, c.op);
        EXPECT_EQ(t.len, c.payload.size());
        EXPECT_EQ(sent_bytes(t), c.payload);
    }
}

TEST_F(RemoteI2c, ReadStoresTheByteOnlyOnSuccess) {
    emu_i2c().readings[0] = {0x02, 0x02, 0x01};
    int32_t fd = remote_i2c_open();
    ASSERT_EQ(remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR), 0);
    ASSERT_EQ(lt8668_set_page(fd), 0);
    uint8_t ad = 0x5A;
    EXPECT_EQ(lt8668_read_reg(fd, 0xAD, &ad), 0);
    EXPECT_EQ(ad, 0x02);

    emu_i2c().fail_all = true;
    uint8_t ac = 0x5A;
    EXPECT_EQ(lt8668_read_reg(fd, 0xAC, &ac), -1);
    EXPECT_EQ(ac, 0x5A);
    EXPECT_EQ(lt8668_set_page(fd), -1);
    EXPECT_EQ(remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR), -1);
}
