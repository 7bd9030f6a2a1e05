#include "device/mode_gate.h"

#include "emu/emu.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

class ModeGate : public ::testing::Test {
  protected:
    std::optional<EmuGoggles> goggles;
    // Also called by a table's cases, each on goggles of its own.
    void SetUp() override { goggles.emplace(); }
};

std::string mode_line(int b7, int ad, int ac) {
    char line[64];
    std::snprintf(line, sizeof line, "mode: LT8668 B7=0x%02x AD=0x%02x AC=0x%02x\n", b7, ad, ac);
    return line;
}

std::string refusal(int mode) {
    return "ODMOWA: tryb gogli=" + std::to_string(mode) +
           ", apka wymaga=1 (0=? 1=NORMAL 2=HDMI 3=AV)\n";
}

} // namespace

TEST_F(ModeGate, ReadingsToDecision) {
    struct Case {
        const char* name;
        EmuI2cReading readings[3];
        bool passes;
        int lines;      // mode lines printed
        int refused_as; // -1: no refusal line
    };
    const Case cases[] = {
        {"normal", {{0x01, 0, 0}, {}, {}}, true, 1, -1},
        {"normal, any AD and AC", {{0x01, 0x02, 0x01}, {}, {}}, true, 1, -1},
        {"AV", {{0x02, 0x02, 0x01}, {}, {}}, false, 1, 3},
        {"HDMI", {{0x02, 0x00, 0x00}, {}, {}}, false, 1, 2},
        {"HDMI, AV-like AD", {{0x02, 0x02, 0x00}, {}, {}}, false, 1, 2},
        {"HDMI, AV-like AC", {{0x02, 0x01, 0x01}, {}, {}}, false, 1, 2},
        {"0x00 throughout", {{0x00, 0, 0}, {0x00, 0, 0}, {0x00, 0, 0}}, false, 3, 0},
        {"0x03 throughout", {{0x03, 2, 1}, {0x03, 2, 1}, {0x03, 2, 1}}, false, 3, 0},
        {"0xFF throughout", {{0xFF, 0, 0}, {0xFF, 0, 0}, {0xFF, 0, 0}}, false, 3, 0},
        {"normal at the third", {{0x00, 0, 0}, {0x00, 0, 0}, {0x01, 0, 0}}, true, 3, -1},
        {"normal at the second", {{0x00, 0, 0}, {0x01, 0, 0}, {0x00, 0, 0}}, true, 2, -1},
        {"HDMI at the second", {{0x00, 0, 0}, {0x02, 0, 0}, {0x00, 0, 0}}, false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int i = 0; i < 3; i++) goggles->i2c.readings[i] = c.readings[i];
        ::testing::internal::CaptureStderr();
        bool passed = mode_gate(GogglesMode::MODE_NORMAL) == 0;
        std::string err = ::testing::internal::GetCapturedStderr();

        std::string expected;
        for (int i = 0; i < c.lines; i++)
            expected += mode_line(c.readings[i].b7, c.readings[i].ad, c.readings[i].ac);
        if (c.refused_as >= 0) expected += refusal(c.refused_as);
        EXPECT_EQ(passed, c.passes);
        EXPECT_EQ(err, expected);
        EXPECT_EQ(emu_sleep_count(*goggles), static_cast<uint64_t>(c.lines - 1));
        EXPECT_EQ(emu_slept_us(*goggles), 600000 * (c.lines - 1));
        // five transactions a reading, and the transport closed on every path
        EXPECT_EQ(emu_i2c_transaction_total(goggles->i2c_model),
                  static_cast<uint64_t>(5 * c.lines));
        EXPECT_EQ(emu_core_fd_device(goggles->core, goggles->i2c_model.stats.last_fd),
                  EMU_DEV_NONE);
    }
}

TEST_F(ModeGate, OneReadingChoosesTheChipAndPageThenReadsB7AdAc) {
    int32_t fd = emu_i2c_open(&goggles->i2c_model, goggles->i2c, &goggles->core, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mode_read(fd), GogglesMode::MODE_NORMAL);
    ::testing::internal::GetCapturedStderr();
    const uint32_t ops[] = {1, 2, 3, 3, 3};
    const uint8_t regs[] = {0, 0, 0xB7, 0xAD, 0xAC};
    ASSERT_EQ(emu_i2c_transaction_total(goggles->i2c_model), 5u);
    for (int i = 0; i < 5; i++) {
        EmuI2cTransaction t = emu_i2c_transaction_at(goggles->i2c_model, i);
        EXPECT_EQ(t.op, ops[i]) << i;
        if (t.op == 3) {
            EXPECT_EQ(t.bytes[16], regs[i]) << i;
        }
    }
}

TEST_F(ModeGate, FailedReadCountsAsZero) {
    goggles->i2c.readings[0] = {0x02, 0x02, 0x01};
    goggles->i2c.fail_mask = 1u << 3; // the AD read
    int32_t fd = emu_i2c_open(&goggles->i2c_model, goggles->i2c, &goggles->core, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mode_read(fd), GogglesMode::MODE_HDMI);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), mode_line(0x02, 0x00, 0x01));
}

TEST_F(ModeGate, EveryTransactionFailing) {
    goggles->i2c.fail_all = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mode_gate(GogglesMode::MODE_NORMAL), -1);
    std::string line = mode_line(0, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line + line + refusal(0));
    EXPECT_EQ(emu_slept_us(*goggles), 1200000);
}

TEST_F(ModeGate, NoTransport) {
    emu_i2c_set_mode(&goggles->i2c, EMU_I2C_ABSENT);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mode_gate(GogglesMode::MODE_NORMAL), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "mode_gate: brak transportu i2c — ODMOWA\n");
    EXPECT_EQ(emu_i2c_transaction_total(goggles->i2c_model), 0u);
    EXPECT_EQ(emu_sleep_count(*goggles), 0u);
}

TEST_F(ModeGate, SimulatorModeNames) {
    struct Case {
        const char* name;
        bool passes;
        GogglesMode mode;
    };
    for (Case c :
         {Case{"normal", true, GogglesMode::MODE_NORMAL},
          Case{"hdmi", false, GogglesMode::MODE_HDMI}, Case{"av", false, GogglesMode::MODE_AV},
          Case{"unknown", false, GogglesMode::MODE_UNDETERMINED}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_TRUE(emu_i2c_set_mode_name(&goggles->i2c, c.name));
        int32_t fd = emu_i2c_open(&goggles->i2c_model, goggles->i2c, &goggles->core, 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mode_read(fd), c.mode);
        EXPECT_EQ(mode_gate(GogglesMode::MODE_NORMAL) == 0, c.passes);
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_FALSE(emu_i2c_set_mode_name(&goggles->i2c, "ntsc"));
}
