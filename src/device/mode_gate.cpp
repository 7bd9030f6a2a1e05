#include "device/mode_gate.h"

#include "device/remote_i2c.h"
#include "os/os.h"

#include <cstdio>

namespace {

// Mode registers of the video chip, all in page 0xE0.
constexpr uint8_t LT8668_REG_B7 = 0xB7;
constexpr uint8_t LT8668_REG_AD = 0xAD;
constexpr uint8_t LT8668_REG_AC = 0xAC;

GogglesMode mode_from_registers(uint8_t b7, uint8_t ad, uint8_t ac) {
    if (b7 == 0x02 && ad == 0x02 && ac == 0x01) return GogglesMode::MODE_AV;
    if (b7 == 0x01) return GogglesMode::MODE_NORMAL;
    if (b7 == 0x02) return GogglesMode::MODE_HDMI;
    return GogglesMode::MODE_UNDETERMINED;
}

} // namespace

GogglesMode mode_read(int32_t fd) {
    // A failed read leaves its register at 0, which no mode uses.
    uint8_t b7 = 0;
    uint8_t ad = 0;
    uint8_t ac = 0;
    // Nothing holds the page between requests, so the chip and page are chosen anew for every
    // reading; their results are not looked at, since failed reads of the registers say the same.
    remote_i2c_select(fd, LT8668_BUS, LT8668_ADDR);
    lt8668_set_page(fd);
    lt8668_read_reg(fd, LT8668_REG_B7, &b7);
    lt8668_read_reg(fd, LT8668_REG_AD, &ad);
    lt8668_read_reg(fd, LT8668_REG_AC, &ac);
    std::fprintf(stderr, "mode: LT8668 B7=0x%02x AD=0x%02x AC=0x%02x\n", b7, ad, ac);
    return mode_from_registers(b7, ad, ac);
}

int32_t mode_gate(GogglesMode required) {
    int32_t fd = remote_i2c_open();
    if (fd < 0) {
        std::fprintf(stderr, "mode_gate: brak transportu i2c — ODMOWA\n");
        return -1;
    }
    // The registers may briefly match no mode (while the goggles change modes, for one); a
    // definite answer, wanted or not, ends the retries.
    GogglesMode mode = mode_read(fd);
    for (int reading = 1; reading < MODE_READINGS && mode == GogglesMode::MODE_UNDETERMINED;
         reading++) {
        os_usleep(MODE_RETRY_US);
        mode = mode_read(fd);
    }
    remote_i2c_close(fd);
    if (mode == required) return 0;
    std::fprintf(stderr, "ODMOWA: tryb gogli=%d, apka wymaga=%d (0=? 1=NORMAL 2=HDMI 3=AV)\n",
                 static_cast<int>(mode), static_cast<int>(required));
    return -1;
}
