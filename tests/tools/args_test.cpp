// The command-line scanner the simulator and both peers share, and the simulator's options on it.
#include "sim/options.h"
#include "tools/common/tool.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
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
    bool flag = false, help = false;
    std::string text, seen, items;
    ToolChoice group;
    while (s.next()) {
        if (s.is("--list"))
            // Up to three items, each a word of letters.
            s.list(3, [&](const char* item) -> const char* {
                if (std::strspn(item, "abcdefghijklmnopqrstuvwxyz") != std::strlen(item))
                    return "is not a word";
                items += std::string(items.empty() ? "" : "+") + item;
                return nullptr;
            });
        else if (s.is("--one") || s.is("--other"))
            s.choose(&group) && s.flag();
        else if (s.is("--n"))
            s.number(1, 100, &n);
        else if (s.is("--byte"))
            s.number(0, 1000, &byte); // the field holds less than the limit allows
        else if (s.is("--big"))
            s.number(0, UINT64_MAX, &big);
        else if (s.is("--flag"))
            flag = s.flag();
        else if (s.is("--text"))
            text = s.text();
        else if (s.is("--help"))
            help = s.help();
        else
            s.unknown();
    }
    if (!s.ok()) return s.error;
    if (n) seen += " n=" + std::to_string(n);
    if (byte) seen += " byte=" + std::to_string(byte);
    if (big) seen += " big=" + std::to_string(big);
    if (flag) seen += " flag";
    if (!text.empty()) seen += " text=" + text;
    if (!items.empty()) seen += " list=" + items;
    if (group.name[0]) seen += std::string(" ") + group.name;
    if (help) seen += " help";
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
        // Lists: every item there and right, not too many.
        {{"--list", "a,bc,d"}, "list=a+bc+d"},
        {{"--list=ab"}, "list=ab"},
        {{"--list", ""}, "bad --list '': an empty list"},
        {{"--list", ","}, "bad --list ',': an empty item"},
        {{"--list", "a,,b"}, "bad --list 'a,,b': an empty item"},
        {{"--list", ",a"}, "bad --list ',a': an empty item"},
        {{"--list", "a,"}, "bad --list 'a,': an empty item"},
        {{"--list", "a,b,c,d"}, "bad --list 'a,b,c,d': more than 3 items"},
        {{"--list", "a,B"}, "bad --list 'a,B': 'B' is not a word"},
        {{"--list", "a, b"}, "bad --list 'a, b': ' b' is not a word"},
        {{"--list", std::string(64, 'a')},
         "bad --list '" + std::string(64, 'a') + "': an item too long"},
        {{"--list"}, "--list needs a value"},
        // Options that exclude each other, in either order; one of them again is no fault.
        {{"--one", "--one"}, "--one"},
        {{"--other"}, "--other"},
        {{"--one", "--other"}, "--one and --other exclude each other"},
        {{"--other", "--n", "5", "--one"}, "--other and --one exclude each other"},
        // A value quoted in a fault keeps it one line: control characters escaped.
        {{"--n", "7\n"}, "bad --n '7\\n'"},
        {{"--bogus=a\r\nb"}, "unknown option '--bogus=a\\r\\nb'"},
        {{"--list", "a,b\tc"}, "bad --list 'a,b\\tc': 'b\\tc' is not a word"},
        {{"--n", "\x1b[2J\x7f"}, "bad --n '\\x1B[2J\\x7F'"},
        {{"--n", "\xc3\xa9"}, "bad --n '\xc3\xa9'"},
        // --help alone, with no value.
        {{"--help"}, "help"},
        {{"--help=1"}, "--help takes no value"},
        {{"--help="}, "--help takes no value"},
        {{"--help", "--n", "5"}, "--help takes no other options: give it alone"},
        {{"--flag", "--help"}, "--help takes no other options: give it alone"},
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
    // Reasons made elsewhere (a path, a system error) are kept to the line too.
    EXPECT_EXIT(tool_usage_exit("prog", "usage: prog", "cannot write 'a\nb': No space"),
                testing::ExitedWithCode(64),
                "^prog: cannot write 'a\\\\nb': No space; usage: prog\n$");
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

// A key script is read whole when the command line is: each span a key (or a raw count the
// converter can give) over a time of digits only, no two at once, or the fault names it.
TEST(SimOptions, KeyScripts) {
    const struct {
        std::string script;
        std::string result; // the spans as FROM-TO=RAW, or the fault
    } cases[] = {
        {"play@1000-4500,middle@6000-6100,300@7000-7001",
         "1000-4500=227 6000-6100=794 7000-7001=300"},
        {"0@0-1,1023@1-2", "0-1=0 1-2=1023"},
        {"middle@5-6,play@0-5", "5-6=794 0-5=227"}, // touching, not overlapping
        {"play@0-1099511627776", "0-1099511627776=227"},
        // Not NAME@FROM-TO.
        {"play@10", "bad --keys: 'play@10' is not NAME@FROM-TO"},
        {"play", "bad --keys: 'play' is not NAME@FROM-TO"},
        {"play-1@2", "bad --keys: 'play-1@2' is not NAME@FROM-TO"},
        // Names and raw counts: the converter's 10 bits and no more.
        {"jump@1-2",
         "bad --keys: 'jump@1-2' names no key (play, middle or a raw count from 0 to 1023)"},
        {"@1-2", "bad --keys: '@1-2' names no key (play, middle or a raw count from 0 to 1023)"},
        {"PLAY@1-2",
         "bad --keys: 'PLAY@1-2' names no key (play, middle or a raw count from 0 to 1023)"},
        {"+5@1-2",
         "bad --keys: '+5@1-2' names no key (play, middle or a raw count from 0 to 1023)"},
        {"1024@1-2",
         "bad --keys: '1024@1-2' has a raw count above the converter's full scale (1023)"},
        {"2386263@500-4500",
         "bad --keys: '2386263@500-4500' has a raw count above the converter's full scale (1023)"},
        {"4294967296@1-2",
         "bad --keys: '4294967296@1-2' has a raw count above the converter's full scale (1023)"},
        // Times: digits only, no blanks or signs, no overflow; the span must last.
        {"play@ 1- 2",
         "bad --keys: 'play@ 1- 2' has a time that is not plain digits, in ms from 0 to "
         "1099511627776"},
        {"play@+1-+2",
         "bad --keys: 'play@+1-+2' has a time that is not plain digits, in ms from 0 to "
         "1099511627776"},
        {"play@-1-5",
         "bad --keys: 'play@-1-5' has a time that is not plain digits, in ms from 0 to "
         "1099511627776"},
        {"play@1-2-3",
         "bad --keys: 'play@1-2-3' has a time that is not plain digits, in ms from 0 to "
         "1099511627776"},
        {"play@0-99999999999999999999999",
         "bad --keys: 'play@0-99999999999999999999999' has a time that is not plain digits, in "
         "ms from 0 to 1099511627776"},
        {"play@0-1099511627777",
         "bad --keys: 'play@0-1099511627777' has a time that is not plain digits, in ms from 0 "
         "to 1099511627776"},
        {"play@5-5", "bad --keys: 'play@5-5' does not end after it starts"},
        {"play@6-5", "bad --keys: 'play@6-5' does not end after it starts"},
        // The list itself.
        {"", "bad --keys: an empty span in ''"},
        {",", "bad --keys: an empty span in ','"},
        {"play@1-2,", "bad --keys: an empty span in 'play@1-2,'"},
        {"play@1-2,,middle@3-4", "bad --keys: an empty span in 'play@1-2,,middle@3-4'"},
        // One key at a time.
        {"play@0-4500,middle@0-4500", "bad --keys: 'play@0-4500' and 'middle@0-4500' overlap"},
        {"play@0-10,300@20-30,middle@29-40", "bad --keys: '300@20-30' and 'middle@29-40' overlap"},
        {"middle@0-100,play@10-20", "bad --keys: 'middle@0-100' and 'play@10-20' overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SimOptions o;
        std::string err = sim_scan({"--keys", c.script}, &o);
        if (!err.empty()) {
            EXPECT_EQ(err, c.result);
            continue;
        }
        std::ostringstream spans;
        for (int i = 0; i < o.key_count; ++i)
            spans << (i ? " " : "") << o.key_spans[i].from_ms << "-" << o.key_spans[i].to_ms << "="
                  << o.key_spans[i].raw;
        EXPECT_EQ(spans.str(), c.result);
    }
    // As many spans as the model holds, and not one more.
    std::ostringstream spans;
    for (int i = 0; i < EMU_ADC_MAX_SCRIPT; ++i)
        spans << (i ? "," : "") << 2 * i << "@" << 2 * i << "-" << 2 * i + 1;
    std::string script = spans.str();
    SimOptions o;
    EXPECT_EQ(sim_scan({"--keys", script}, &o), "");
    EXPECT_EQ(o.key_count, EMU_ADC_MAX_SCRIPT);
    EXPECT_EQ(sim_scan({"--keys", script + ",play@100-101"}, &o), "bad --keys: more than 32 spans");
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
