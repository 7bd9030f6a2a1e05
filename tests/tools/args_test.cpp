// The command-line scanner the simulator and both peers share, and the simulator's options on it.
#include "sim/options.h"
#include "tools/common/tool.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An argv the scanner may keep pointers into, as it does into the real one.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "prog");
        for (std::string& w : words) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

// A command line of the test's own with every kind of value the programs read. The result is
// the options that were set ("n=7 flag") or the fault.
std::string scan(std::vector<std::string> args) {
    Argv a(std::move(args));
    ToolArgs s{a.argc(), a.argv()};
    uint64_t n = 0, big = 0;
    uint8_t byte = 0;
    bool flag = false;
    std::string text, seen;
    while (s.next()) {
        if (s.is("--n"))
            s.number(1, 100, &n);
        else if (s.is("--byte"))
            s.number(0, 1000, &byte); // the field holds less than the limit allows
        else if (s.is("--big"))
            s.number(0, UINT64_MAX, &big);
        else if (s.is("--flag"))
            flag = s.flag();
        else if (s.is("--text"))
            text = s.text();
        else
            s.unknown();
    }
    if (!s.ok()) return s.error;
    if (n) seen += " n=" + std::to_string(n);
    if (byte) seen += " byte=" + std::to_string(byte);
    if (big) seen += " big=" + std::to_string(big);
    if (flag) seen += " flag";
    if (!text.empty()) seen += " text=" + text;
    return seen.empty() ? seen : seen.substr(1);
}

TEST(ToolArgs, ValuesFlagsAndFaults) {
    const struct {
        std::vector<std::string> args;
        std::string result;
    } cases[] = {
        {{}, ""},
        // The value as the next argument or after '=', whatever it looks like.
        {{"--n", "7"}, "n=7"},
        {{"--n=7"}, "n=7"},
        {{"--text=a=b"}, "text=a=b"},
        {{"--text", "--flag"}, "text=--flag"},
        {{"--n", "5", "--flag", "--n=6"}, "n=6 flag"},
        // A missing value.
        {{"--n"}, "--n needs a value"},
        {{"--flag", "--text"}, "--text needs a value"},
        {{"--n="}, "bad --n ''"},
        {{"--text", ""}, "bad --text ''"},
        // A flag given a value.
        {{"--flag=1"}, "--flag takes no value"},
        {{"--flag="}, "--flag takes no value"},
        // Unknown options, quoted whole.
        {{"--bogus=1"}, "unknown option '--bogus=1'"},
        {{"extra"}, "unknown option 'extra'"},
        {{"-n", "7"}, "unknown option '-n'"},
        {{"--n", "5", "7"}, "unknown option '7'"},
        {{"--flag-with-a-name-longer-than-forty-characters"},
         "unknown option '--flag-with-a-name-longer-than-forty-characters'"},
        // Bad numbers: nothing but decimal digits.
        {{"--n", "x"}, "bad --n 'x'"},
        {{"--n", "-1"}, "bad --n '-1'"},
        {{"--n", "+7"}, "bad --n '+7'"},
        {{"--n", " 7"}, "bad --n ' 7'"},
        {{"--n", "7 "}, "bad --n '7 '"},
        {{"--n", "0x10"}, "bad --n '0x10'"},
        // Numbers at and one past their limits: the option's, the field's, 64 bits'.
        {{"--n", "1"}, "n=1"},
        {{"--n", "0"}, "bad --n '0'"},
        {{"--n", "100"}, "n=100"},
        {{"--n", "101"}, "bad --n '101'"},
        {{"--byte", "255"}, "byte=255"},
        {{"--byte", "256"}, "bad --byte '256'"},
        {{"--big", "18446744073709551615"}, "big=18446744073709551615"},
        {{"--big", "18446744073709551616"}, "bad --big '18446744073709551616'"},
        // The first fault ends the scan.
        {{"--n", "x", "--bogus"}, "bad --n 'x'"},
        {{"--bogus", "--n"}, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.args) line += "[" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(scan(c.args), c.result);
    }
}

TEST(ToolArgs, UsageErrorIsOneLineAndStatus64) {
    EXPECT_EXIT(tool_usage_exit("prog", "usage: prog [--n N]", "bad --n 'x'"),
                testing::ExitedWithCode(64), "^prog: bad --n 'x'; usage: prog \\[--n N\\]\n$");
}

std::string sim_scan(std::vector<std::string> args, SimOptions* o) {
    Argv a(std::move(args));
    char err[160] = "";
    return sim_parse_options(a.argc(), a.argv(), o, err, sizeof err) ? "" : err;
}

TEST(SimOptions, ModesByNameNotByPosition) {
    const struct {
        const char* name;
        EmuI2cMode mode;
    } modes[] = {{"absent", EMU_I2C_ABSENT},
                 {"unknown", EMU_I2C_UNKNOWN},
                 {"av", EMU_I2C_AV},
                 {"hdmi", EMU_I2C_HDMI},
                 {"normal", EMU_I2C_NORMAL}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        SimOptions o;
        EXPECT_EQ(sim_scan({"--mode", m.name}, &o), "");
        EXPECT_EQ(o.mode, m.mode);
    }
    SimOptions o;
    for (const char* bad : {"tv", "HDMI", ""})
        EXPECT_EQ(sim_scan({"--mode", bad}, &o), std::string("bad --mode '") + bad + "'");
}

TEST(SimOptions, WhatTheScannerCannotTell) {
    SimOptions o;
    EXPECT_EQ(sim_scan({"--keys", "play@1-2", "--no-keys"}, &o),
              "--keys and --no-keys exclude each other");
    EXPECT_EQ(sim_scan({"--size", "1920x1081"}, &o), "");
    EXPECT_EQ(o.width, 1920u);
    EXPECT_EQ(o.height, 1081u);
    EXPECT_EQ(sim_scan({"--size", "1921x1080"}, &o), "bad --size '1921x1080'");
    EXPECT_EQ(sim_scan({"--window-full-size", "--smem=0"}, &o), "");
    EXPECT_TRUE(o.window);
    EXPECT_TRUE(o.window_full_size);
    EXPECT_TRUE(o.smem_set);
    // The options of one run only: nothing stays from the one before.
    EXPECT_EQ(sim_scan({}, &o), "");
    EXPECT_FALSE(o.window || o.smem_set);
    EXPECT_EQ(o.mode, EMU_I2C_NORMAL);
}

} // namespace
