#include "device/keys.h"

#include "device_log.h"
#include "emu/emu.h"
#include "os/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <vector>

using enum KeyCode;

namespace {

class Keys : public ::testing::Test {
  protected:
    std::optional<EmuGoggles> goggles;
    AdcKeys adc_keys;

    // Also called by a table's cases, each on records and goggles of its own.
    void SetUp() override {
        goggles.emplace();
        adc_keys = {};
    }
    // The input at `raw` since the pass before: that pass (20 ms ago) started a conversion of
    // it, which the first read of the next sample answers with.
    void held_since_last_pass(uint32_t raw) {
        goggles->adc.idle_raw = raw;
        keys_read(&adc_keys);
        emu_clock_advance_us(&*goggles, 20000);
    }
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(Keys, OpenMapsTheBlockSharedAndClosesTheDescriptor) {
    ASSERT_EQ(keys_open(&adc_keys), 0);
    const EmuAdcStats& s = goggles->adc_model.stats;
    EXPECT_EQ(s.open_flags, O_RDWR | O_SYNC);
    EXPECT_EQ(s.map_len, 4096u);
    EXPECT_EQ(s.map_prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(s.map_flags, MAP_SHARED);
    EXPECT_EQ(s.map_offset, 0x60632000);
    EXPECT_EQ(emu_core_fd_device(goggles->core, s.last_fd), EMU_DEV_NONE);
    EXPECT_TRUE(adc_keys.open);
    EXPECT_EQ(adc_keys.reg_ctrl, adc_keys.mapping + 0x018 / 4);
    EXPECT_EQ(adc_keys.reg_mode, adc_keys.mapping + 0x038 / 4);
    EXPECT_EQ(adc_keys.reg_timing, adc_keys.mapping + 0x040 / 4);
    EXPECT_EQ(adc_keys.reg_start, adc_keys.mapping + 0x800 / 4);
    EXPECT_EQ(adc_keys.reg_sample, adc_keys.mapping + 0x810 / 4);
}

TEST_F(Keys, OpenFailuresLeaveTheReaderClosedAndNoDescriptor) {
    for (bool absent : {true, false}) {
        SCOPED_TRACE(absent ? "no /dev/mem" : "mapping refused");
        SetUp();
        goggles->adc.present = !absent;
        goggles->adc.mmap_fails = !absent;
        EXPECT_EQ(keys_open(&adc_keys), -1);
        EXPECT_FALSE(adc_keys.open);
        EXPECT_EQ(emu_core_fd_device(goggles->core, goggles->adc_model.stats.last_fd),
                  EMU_DEV_NONE);
        goggles->adc.idle_raw = EMU_ADC_RAW_PLAY;
        EXPECT_EQ(keys_read(&adc_keys), KEY_NONE);
        EXPECT_EQ(adc_access_total(*goggles), 0u);
    }
}

TEST_F(Keys, ReaderNotOpenTouchesNoRegister) {
    goggles->adc.idle_raw = EMU_ADC_RAW_PLAY;
    EXPECT_EQ(keys_read(&adc_keys), KEY_NONE);
    EXPECT_EQ(adc_access_total(*goggles), 0u);
    EXPECT_EQ(emu_sleep_count(*goggles), 0u);
}

TEST_F(Keys, RawSampleToKeyCode) {
    struct Case {
        uint32_t raw;
        KeyCode key;
    };
    const Case cases[] = {
        {0, KEY_NONE},
        {114, KEY_NONE},
        {115, KEY_NONE},
        {169, KEY_NONE},
        {170, KEY_PLAY},
        {283, KEY_PLAY},
        {284, KEY_7},
        {736, KEY_3},
        {737, KEY_MIDDLE},
        {849, KEY_MIDDLE},
        {850, KEY_1},
        // The last window ends at raw 1076 (1898 mV), past the converter's 10 bits; scaled in
        // 64 bits no larger sample comes back into a window, where the 32-bit product would
        // wrap (2386263 to 300 mV, PLAY).
        {1023, KEY_5},
        {1024, KEY_5},
        {1076, KEY_5},
        {1077, KEY_NONE},
        {5000, KEY_NONE},
        {2386092, KEY_NONE},
        {2386093, KEY_NONE},
        {2386263, KEY_NONE},
        {UINT32_C(1) << 31, KEY_NONE},
        {(UINT32_C(1) << 31) + 170, KEY_NONE},
        {UINT32_MAX - 1, KEY_NONE},
        {UINT32_MAX, KEY_NONE},
        // the middle of every window, in table order
        {227, KEY_PLAY},
        {340, KEY_7},
        {454, KEY_0},
        {907, KEY_1},
        {680, KEY_3},
        {567, KEY_2},
        {794, KEY_MIDDLE},
        {1020, KEY_5},
    };
    ASSERT_EQ(keys_open(&adc_keys), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("raw " + std::to_string(c.raw));
        held_since_last_pass(c.raw);
        uint64_t sleeps = emu_sleep_count(*goggles);
        uint64_t sample_reads = goggles->adc_model.stats.sample_reads;
        EXPECT_EQ(keys_read(&adc_keys), c.key);
        // Only a sample at or above 115 waits 9 ms for the voltage to settle and reads again.
        bool settles = c.raw >= 115;
        EXPECT_EQ(emu_sleep_count(*goggles) - sleeps, settles ? 1u : 0u);
        EXPECT_EQ(goggles->adc_model.stats.sample_reads - sample_reads, settles ? 2u : 1u);
    }
}

TEST_F(Keys, RegisterSequenceOfOneSample) {
    struct Case {
        uint32_t mode_reg;
        uint32_t raw;
        Lines accesses;
    };
    const Case cases[] = {
        {6,
         100,
         {"w 0x018 = 6", "w 0x800 = 6", "w 0x040 = 140", "r 0x038 = 6", "r 0x810 = 100",
          "r 0x018 = 6"}},
        // only the low byte of 0x038 counts
        {0x106,
         100,
         {"w 0x018 = 6", "w 0x800 = 6", "w 0x040 = 140", "r 0x038 = 262", "r 0x810 = 100",
          "r 0x018 = 6"}},
        {7,
         100,
         {"w 0x018 = 6", "w 0x800 = 6", "w 0x040 = 140", "r 0x038 = 7", "w 0x038 = 6",
          "r 0x810 = 100", "r 0x018 = 6"}},
        {6,
         227,
         {"w 0x018 = 6", "w 0x800 = 6", "w 0x040 = 140", "r 0x038 = 6", "r 0x810 = 227",
          "r 0x810 = 227", "r 0x018 = 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("0x038 = " + std::to_string(c.mode_reg) + ", raw " + std::to_string(c.raw));
        SetUp();
        ASSERT_EQ(keys_open(&adc_keys), 0);
        held_since_last_pass(c.raw);
        // another user of the converter set its mode since
        os_reg_write32(adc_keys.reg_mode, c.mode_reg);
        uint64_t first = adc_access_total(*goggles);
        keys_read(&adc_keys);
        EXPECT_EQ(adc_accesses_since(*goggles, first), c.accesses);
    }
}

TEST_F(Keys, SettledSampleReplacesTheFirst) {
    ASSERT_EQ(keys_open(&adc_keys), 0);
    emu_adc_set_origin_now(&goggles->adc, goggles->core);
    // code 1 when the pass before converted it, PLAY by the time this sample starts
    ASSERT_TRUE(emu_adc_add_span(&goggles->adc, 0, 20, 850));
    goggles->adc.idle_raw = EMU_ADC_RAW_PLAY;
    keys_read(&adc_keys);
    emu_clock_advance_us(&*goggles, 20000);
    uint64_t first = adc_access_total(*goggles);
    EXPECT_EQ(keys_read(&adc_keys), KEY_PLAY);
    EXPECT_EQ(emu_slept_us(*goggles), 9000);
    Lines accesses = adc_accesses_since(*goggles, first);
    EXPECT_EQ(Lines(accesses.end() - 3, accesses.end()),
              (Lines{"r 0x810 = 850", "r 0x810 = 227", "r 0x018 = 6"}));
}

// The converter answers a read straight after a start with its previous conversion and has the
// new one within the program's 9 ms wait: a press shows on the second pass that sees it, a
// release (or a change of key) on the first.
TEST_F(Keys, AReadStraightAfterAStartAnswersThePreviousConversion) {
    struct Case {
        const char* what;
        uint32_t before; // the input during the pass before (20 ms earlier)
        uint32_t now;
        KeyCode key;
        uint64_t sleeps;
    };
    const Case cases[] = {
        {"a press, first pass", EMU_ADC_RAW_NONE, EMU_ADC_RAW_PLAY, KEY_NONE, 0},
        {"a press, second pass", EMU_ADC_RAW_PLAY, EMU_ADC_RAW_PLAY, KEY_PLAY, 1},
        {"a release", EMU_ADC_RAW_PLAY, EMU_ADC_RAW_NONE, KEY_NONE, 1},
        {"another key", EMU_ADC_RAW_PLAY, EMU_ADC_RAW_MIDDLE, KEY_MIDDLE, 1},
        {"below the settling threshold before", 114, EMU_ADC_RAW_MIDDLE, KEY_NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(keys_open(&adc_keys), 0);
        held_since_last_pass(c.before);
        goggles->adc.idle_raw = c.now;
        uint64_t sleeps = emu_sleep_count(*goggles);
        EXPECT_EQ(keys_read(&adc_keys), c.key);
        EXPECT_EQ(emu_sleep_count(*goggles) - sleeps, c.sleeps);
    }
}

TEST_F(Keys, TheSampleRegisterShowsAConversionOnceItIsDone) {
    ASSERT_EQ(keys_open(&adc_keys), 0);
    // nothing converted yet
    EXPECT_EQ(os_reg_read32(adc_keys.reg_sample), 0u);
    goggles->adc.idle_raw = EMU_ADC_RAW_PLAY;
    os_reg_write32(adc_keys.reg_start, 6);
    // the input moves on after the start: the conversion keeps what it took
    goggles->adc.idle_raw = EMU_ADC_RAW_MIDDLE;
    emu_clock_advance_us(&*goggles, EMU_ADC_CONVERSION_US - 1);
    EXPECT_EQ(os_reg_read32(adc_keys.reg_sample), 0u);
    emu_clock_advance_us(&*goggles, 1);
    EXPECT_EQ(os_reg_read32(adc_keys.reg_sample), EMU_ADC_RAW_PLAY);
    // a start whose conversion is still running when the next one starts is dropped
    os_reg_write32(adc_keys.reg_start, 6);
    goggles->adc.idle_raw = EMU_ADC_RAW_NONE;
    os_reg_write32(adc_keys.reg_start, 6);
    emu_clock_advance_us(&*goggles, EMU_ADC_CONVERSION_US);
    EXPECT_EQ(os_reg_read32(adc_keys.reg_sample), EMU_ADC_RAW_NONE);
}

TEST_F(Keys, ControlRegisterChangedDuringTheSampleIsAFault) {
    ASSERT_EQ(keys_open(&adc_keys), 0);
    for (uint32_t raw : {0u, EMU_ADC_RAW_PLAY, EMU_ADC_RAW_MIDDLE}) {
        held_since_last_pass(raw);
        goggles->adc.fault_ctrl_readback = true;
        EXPECT_EQ(keys_read(&adc_keys), KEY_FAULT) << "raw " << raw;
        goggles->adc.fault_ctrl_readback = false;
    }
    emu_clock_advance_us(&*goggles, 20000);
    EXPECT_EQ(keys_read(&adc_keys), KEY_MIDDLE);
}

TEST_F(Keys, ScriptedKeysFollowTimeSinceTheOrigin) {
    emu_clock_virtual(&*goggles, (int64_t{1} << 31) - 2000);
    emu_adc_set_origin_now(&goggles->adc, goggles->core);
    ASSERT_TRUE(emu_adc_add_keys(&goggles->adc, "play@1000-4500,middle@6000-6100,300@7000-7001"));
    struct Case {
        int64_t at_ms;
        uint32_t raw;
    };
    for (Case c :
         {Case{0, 0}, Case{999, 0}, Case{1000, EMU_ADC_RAW_PLAY}, Case{4499, EMU_ADC_RAW_PLAY},
          Case{4500, 0}, Case{6050, EMU_ADC_RAW_MIDDLE}, Case{7000, 300}, Case{7001, 0}}) {
        emu_clock_virtual(&*goggles, (int64_t{1} << 31) - 2000 + c.at_ms);
        EXPECT_EQ(emu_adc_raw_now(goggles->adc, goggles->core), c.raw) << "at " << c.at_ms;
    }
    for (const char* bad : {"play@10", "jump@1-2", "play@5-5", "play@1-2,", "@1-2"})
        EXPECT_FALSE(emu_adc_add_keys(&goggles->adc, bad)) << bad;
    EXPECT_EQ(goggles->adc.script_len, 3);
}
