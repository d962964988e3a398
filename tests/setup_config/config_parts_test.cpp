/*
 * Checks three helpers on their own: the parser that turns a comma-separated user-id list into
 * 64-bit integers, the two UTC timestamp formatters, and the folder creator that returns errno
 * values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/file_system.h"
#include "common/timestamps.h"
#include "setup_config/discord_users.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

// An item is kept only if, once spaces, tabs and no-break spaces are trimmed, it is ASCII digits
// with at most one leading plus. Lone signs, inner spaces, hex, negatives and values past
// INT64_MAX are dropped, so "++1" drops while "+0" keeps 0.
TEST(DiscordUserIds, KeepsPlainNonNegativeIdsThatFitATomlInteger) {
    struct Case {
        const char* text;
        std::vector<int64_t> ids;
    };
    const Case cases[] = {
        {" 123,+456,abc,,-7,99999999999999999999", {123, 456}},
        {"", {}},
        {",,", {}},
        {"+,-, + 5,1 2,5x,0x10", {}},
        {"007, 7 ,\u00a07\t", {7, 7, 7}},
        {"9223372036854775807,9223372036854775808", {INT64_MAX}},
        {"++1,+0", {0}},
        {"\uff11", {}},  // a full-width digit is not an ASCII digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_discord_user_ids(c.text), c.ids) << c.text;
}

// Fractions are shown in groups of three digits, only as many groups as needed: 5000000 ns takes
// three digits, 120000 takes six and 1500 takes nine.
TEST(SaveTime, ShowsTheClockExactlyWithTheFewestFractionDigits) {
    struct Case {
        long nanoseconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "2009-02-13T23:31:30+00:00"},
        {5000000, "2009-02-13T23:31:30.005+00:00"},
        {120000, "2009-02-13T23:31:30.000120+00:00"},
        {1500, "2009-02-13T23:31:30.000001500+00:00"},
        {999999999, "2009-02-13T23:31:30.999999999+00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rfc3339_utc(timespec{1234567890, c.nanoseconds}), c.text);
    // The compact form drops the fraction and all separators, so the 5 ns here leave no trace.
    EXPECT_EQ(compact_utc(timespec{1234567890, 5}), "20090213T233130Z");
}

// Success returns 0, also for a folder that already exists or a path with a trailing slash.
// Failures return the errno value.
TEST(CreateFolders, MakesParentsAndReportsTheSystemError) {
    test_support::TempHome home;
    const auto deep = home.path() / "a" / "b" / "c";
    EXPECT_EQ(create_folder_with_parents(deep), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(create_folder_with_parents(deep), 0);
    EXPECT_EQ(create_folder_with_parents(home.path() / "a" / "b/"), 0);

    const auto file = home.write("file", "x");
    EXPECT_EQ(create_folder_with_parents(file), EEXIST);
    EXPECT_EQ(create_folder_with_parents(file / "below" / "more"), ENOTDIR);
    // The path with an embedded NUL is refused outright, so not even its prefix "x" is created.
    EXPECT_EQ(create_folder_with_parents(home.path() / std::string("x\0y", 3)), EINVAL);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "x"));
}

}  // namespace
}  // namespace veltrin
