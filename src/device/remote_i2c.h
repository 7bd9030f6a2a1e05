#pragma once
#include <cstdint>

// Transactions to the video chip through the goggles' /dev/remote_i2c driver: one ioctl per
// transaction, with a 12-byte request that points at a payload in the caller's memory.
constexpr unsigned long REMOTE_I2C_XFER = 0xC00C4110; // _IOWR('A', 0x10, 12 bytes)
constexpr uint32_t REMOTE_I2C_SELECT = 1;
constexpr uint32_t REMOTE_I2C_WRITE = 2;
constexpr uint32_t REMOTE_I2C_WRITE_READ = 3;

constexpr int LT8668_BUS = 1;
constexpr int LT8668_ADDR = 0x43;
constexpr uint8_t LT8668_PAGE_REG = 0xFF;
constexpr uint8_t LT8668_PAGE = 0xE0;

struct RemoteI2cRequest {
    uint32_t op;
    uint32_t len;
    uint32_t payload; // a 32-bit pointer on the goggles
};
static_assert(sizeof(RemoteI2cRequest) == 12);

int32_t remote_i2c_open();
int32_t remote_i2c_close(int32_t fd);
int32_t remote_i2c_select(int32_t fd, int32_t bus, int32_t addr);
int32_t lt8668_set_page(int32_t fd);
int32_t lt8668_read_reg(int32_t fd, uint8_t reg, uint8_t* value);
