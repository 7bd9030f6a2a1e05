#include "os/safe_text.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(SafeText, NumbersInDecimal) {
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1000000000, "1000000000"},
        {4294967295, "4294967295"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        EXPECT_EQ(safe_put_int(buf, 0, sizeof buf, c.value), std::strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
}

// Appends where the text ends; what does not fit is cut, one byte is always kept for the end.
TEST(SafeText, AppendsAndCutsAtTheEndOfTheBuffer) {
    char buf[8];
    size_t len = safe_put_text(buf, 0, sizeof buf, "pwm");
    len = safe_put_int(buf, len, sizeof buf, -42);
    EXPECT_EQ(len, 6u);
    EXPECT_STREQ(buf, "pwm-42");
    len = safe_put_text(buf, len, sizeof buf, "/enable");
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(buf, "pwm-42/");
    // A full buffer stays as it is, terminated.
    EXPECT_EQ(safe_put_int(buf, len, sizeof buf, 9), 7u);
    EXPECT_STREQ(buf, "pwm-42/");
    // A number is cut from its end, like snprintf.
    char small[4];
    EXPECT_EQ(safe_put_int(small, 0, sizeof small, -12345), 3u);
    EXPECT_STREQ(small, "-12");
}

} // namespace
