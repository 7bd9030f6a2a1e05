#include "device/remote_i2c.h"

#include "os/bytes.h"
#include "os/os.h"

#include <fcntl.h>

namespace {

constexpr uint32_t SELECT_PAYLOAD_LEN = 16;
constexpr uint32_t WRITE_HEADER_LEN = 12;
constexpr uint32_t WRITE_READ_HEADER_LEN = 16;

// The driver takes a 32-bit pointer: the goggles are a 32-bit system. The request and its
// payload are always locals of the same function, so on a 64-bit build (simulator, tests) the
// emulated driver can rebuild the full address from the request's own.
RemoteI2cRequest make_request(uint32_t op, const uint8_t* payload, uint32_t len) {
    return {op, len, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload))};
}

} // namespace

int32_t remote_i2c_open() {
    return os_open("/dev/remote_i2c", O_RDWR | O_NONBLOCK);
}

int32_t remote_i2c_close(int32_t fd) {
    if (fd < 0) return fd;
    return os_close(fd);
}

int32_t remote_i2c_select(int32_t fd, int32_t bus, int32_t addr) {
    alignas(4) uint8_t payload[SELECT_PAYLOAD_LEN];
    put_le32(payload + 0, static_cast<uint32_t>(bus));
    put_le32(payload + 4, 0);
    put_le32(payload + 8, static_cast<uint32_t>(addr));
    put_le32(payload + 12, 0);
    RemoteI2cRequest req = make_request(REMOTE_I2C_SELECT, payload, sizeof payload);
    return os_ioctl(fd, REMOTE_I2C_XFER, &req);
}

int32_t lt8668_set_page(int32_t fd) {
    alignas(4) uint8_t payload[WRITE_HEADER_LEN + 2];
    put_le32(payload + 0, LT8668_BUS);
    put_le32(payload + 4, LT8668_ADDR);
    put_le32(payload + 8, 2);
    payload[12] = LT8668_PAGE_REG;
    payload[13] = LT8668_PAGE;
    RemoteI2cRequest req = make_request(REMOTE_I2C_WRITE, payload, sizeof payload);
    return os_ioctl(fd, REMOTE_I2C_XFER, &req) == 0 ? 0 : -1;
}

int32_t lt8668_read_reg(int32_t fd, uint8_t reg, uint8_t* value) {
    alignas(4) uint8_t payload[WRITE_READ_HEADER_LEN + 2];
    put_le32(payload + 0, LT8668_BUS);
    put_le32(payload + 4, LT8668_ADDR);
    put_le32(payload + 8, 1);
    put_le32(payload + 12, 1);
    payload[16] = reg;
    payload[17] = 0; // the driver puts the byte read here
    RemoteI2cRequest req = make_request(REMOTE_I2C_WRITE_READ, payload, sizeof payload);
    int32_t result = os_ioctl(fd, REMOTE_I2C_XFER, &req);
    if (result == 0) *value = payload[17];
    return result;
}
