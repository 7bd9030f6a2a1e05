// pelian-i2c-probe: the remote I2C transport's payload limit, as the test machine's driver keeps
// it. Chooses the video chip's mode page, then reads from register 0xB7 with a payload exactly at
// the limit and with one byte more, and prints one line for each:
//
//   32 ok 01        the read came back; the first byte read (B7 of the mode)
//   33 EINVAL       refused whole
//
// Built for the goggles (a 32-bit build, whose payload field is the payload's own address) and
// run in the test machine by pelian-vm; the emulator's side of the same limit is a unit test.
#include "goggles/pelian_goggles_hw.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <unistd.h>

static_assert(sizeof(void*) == sizeof(uint32_t), "the request carries a 32-bit payload address");

namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int transfer(int fd, uint32_t op, uint8_t* payload, uint32_t len) {
    goggles_i2c_req req{};
    put32(reinterpret_cast<uint8_t*>(&req.op), op);
    put32(reinterpret_cast<uint8_t*>(&req.len), len);
    put32(reinterpret_cast<uint8_t*>(&req.payload),
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload)));
    return ::ioctl(fd, GOGGLES_I2C_XFER, &req);
}

} // namespace

int main() {
    int fd = ::open("/dev/remote_i2c", O_RDWR);
    if (fd < 0) {
        std::printf("open: %s\n", std::strerror(errno));
        return 1;
    }
    uint8_t page[14] = {};
    put32(page, GOGGLES_CHIP_BUS);
    put32(page + 4, GOGGLES_CHIP_ADDR);
    put32(page + 8, 2);
    page[12] = GOGGLES_CHIP_PAGE_REG;
    page[13] = GOGGLES_CHIP_MODE_PAGE;
    if (transfer(fd, GOGGLES_I2C_WRITE, page, sizeof page) != 0) {
        std::printf("page: %s\n", std::strerror(errno));
        return 1;
    }
    for (uint32_t len : {GOGGLES_I2C_MAX_PAYLOAD, GOGGLES_I2C_MAX_PAYLOAD + 1}) {
        uint8_t payload[GOGGLES_I2C_MAX_PAYLOAD + 1];
        std::memset(payload, 0x5a, sizeof payload);
        put32(payload, GOGGLES_CHIP_BUS);
        put32(payload + 4, GOGGLES_CHIP_ADDR);
        put32(payload + 8, 1);         // the register
        put32(payload + 12, len - 17); // the rest read back
        payload[16] = GOGGLES_CHIP_REG_B7;
        if (transfer(fd, GOGGLES_I2C_WRITE_READ, payload, len) == 0)
            std::printf("%u ok %02x\n", len, payload[17]);
        else
            std::printf("%u %s\n", len, errno == EINVAL ? "EINVAL" : std::strerror(errno));
    }
    ::close(fd);
    return 0;
}
