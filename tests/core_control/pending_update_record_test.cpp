/*
 * Checks that read_pending_update turns the pending-update record into its fields (tag, staged
 * path, kind, armed flag, creation time in UTC), both from an object and from a five-element
 * array. Each refused record must throw json::Error whose whole message names the fault and ends
 * with its line and column. The same file checks parse_rfc3339_utc on its own, and checks that
 * updater_arguments builds the updater's ten-element argument list. kNoon and utc supply the
 * shared input text and expected instants.
 */
#include "core_control/pending_update_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/rfc3339_parse.h"
#include "core_control/updater_handoff.h"

namespace veltrin {
namespace {

using namespace std::chrono;

// The quotes are part of the literal, so it can be spliced straight in as a JSON value in object
// or array text; it always reads back as utc(2024, 5, 1, 12, 0, 0).
constexpr const char* kNoon = R"("2024-05-01T12:00:00Z")";

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    // The calendar date becomes a midnight time point, and the time of day is then added as
    // durations; for example, utc(2024, 4, 30, 23, 30, 0) is 23:30 on the day before 1 May.
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Only tag, staged_path and created_at are given, so kind must default to binary_swap and armed to
// true.
TEST(PendingUpdateRecord, ReadsTheObjectWithItsDefaults) {
    const auto update = read_pending_update(
        std::string(R"({"tag":"v2.1","staged_path":"/s/new","created_at":)") + kNoon + "}");
    EXPECT_EQ(update.tag, "v2.1");
    EXPECT_EQ(update.staged_path, "/s/new");
    EXPECT_EQ(update.kind, LauncherPendingUpdateKind::binary_swap);
    EXPECT_TRUE(update.armed);
    EXPECT_EQ(update.created_at, utc(2024, 5, 1, 12, 0, 0));
}

// Every form must decode to the same tag, path and instant. In the first case, 14:30:00.125+02:30
// minus the offset is 12:00:00.125 UTC, and the dropped fraction leaves 12:00:00. Unknown keys are
// skipped, even when repeated ("x" twice), and launcher_path fills staged_path.
TEST(PendingUpdateRecord, AcceptsTheOtherFormsOfTheSameRecord) {
    struct Case {
        const char* name;
        std::string text;
        LauncherPendingUpdateKind kind;
        bool armed;
    };
    const std::vector<Case> cases = {
        {"the path under its old name, unknown keys of every type, repeated unknown keys",
         R"({"x":1,"extra":{"a":[1,null,"b"]},"tag":"v2.1","x":2,"launcher_path":"/s/new","armed":false,"kind":"installer","n":null,"created_at":"2024-05-01T14:30:00.125+02:30"})",
         LauncherPendingUpdateKind::installer, false},
        {"the kind as an object",
         std::string(
             R"({"kind":{"installer":null},"tag":"v2.1","staged_path":"/s/new","created_at":)") +
             kNoon + "}",
         LauncherPendingUpdateKind::installer, true},
        {"the array of five values",
         std::string("\n  [\"v2.1\", \"/s/new\", \"binary_swap\", false, ") + kNoon + "]  \n",
         LauncherPendingUpdateKind::binary_swap, false},
        {"the array with the kind as an object",
         std::string(R"(["v2.1","/s/new",{"binary_swap":null},true,)") + kNoon + "]",
         LauncherPendingUpdateKind::binary_swap, true},
    };
    for (const Case& c : cases) {
        // Puts the case's name into any failure below, so a failed expectation shows which form it
        // came from.
        SCOPED_TRACE(c.name);
        const auto update = read_pending_update(c.text);
        EXPECT_EQ(update.tag, "v2.1");
        EXPECT_EQ(update.staged_path, "/s/new");
        EXPECT_EQ(update.kind, c.kind);
        EXPECT_EQ(update.armed, c.armed);
        EXPECT_EQ(update.created_at, utc(2024, 5, 1, 12, 0, 0));
    }
}

// Each column is where the fault is noticed. For a duplicate key, that is the key's closing quote:
// in {"tag":"a","tag" the second "tag" ends at column 16. For a missing field, it is the closing
// brace: in {"tag":"a","staged_path":"/s"} that is column 30. For a wrong type, it is the value's
// last character. A byte-order mark is not skipped, so it fails at column 1. Empty input reports
// column 0.
TEST(PendingUpdateRecord, NamesEachFaultWithItsLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string tail = std::string(R"(,"created_at":)") + kNoon + "}";
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF{\"tag\":\"a\",\"staged_path\":\"/s\"" + tail,
         "expected value at line 1 column 1"},
        {R"({"tag":"a","tag":"b","staged_path":"/s")" + tail,
         "duplicate field `tag` at line 1 column 16"},
        {R"({"tag":"a","staged_path":"/s","launcher_path":"/s")" + tail,
         "duplicate field `staged_path` at line 1 column 45"},
        {R"({"tag":"a","launcher_path":"/s","staged_path":"/s")" + tail,
         "duplicate field `staged_path` at line 1 column 45"},
        {"{\n  \"tag\": \"a\",\n  \"staged_path\": \"/s\",\n  \"tag\": \"a\"\n}",
         "duplicate field `tag` at line 4 column 7"},
        {R"({"tag":"a","staged_path":"/s"})", "missing field `created_at` at line 1 column 30"},
        {R"({"staged_path":"/s")" + tail, "missing field `tag` at line 1 column 56"},
        {R"({"tag":"a")" + tail, "missing field `staged_path` at line 1 column 47"},
        {R"({"tag":"a","staged_path":"/s","created_at":"2023-02-29T12:00:00Z"})",
         "invalid value: string \"2023-02-29T12:00:00Z\", expected an RFC 3339 date and time "
         "with its UTC offset at line 1 column 65"},
        {R"({"tag":"a","staged_path":"/s","created_at":"2024-05-01T12:00:00"})",
         "invalid value: string \"2024-05-01T12:00:00\", expected an RFC 3339 date and time "
         "with its UTC offset at line 1 column 64"},
        {R"({"tag":"a","staged_path":"/s","created_at":1714564800})",
         "invalid type: integer `1714564800`, expected a string at line 1 column 53"},
        {R"({"tag":5,"staged_path":"/s")" + tail,
         "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"({"tag":"a","staged_path":null)" + tail,
         "invalid type: null, expected a string at line 1 column 29"},
        {R"({"tag":"a","staged_path":"/s","armed":"yes")" + tail,
         "invalid type: string \"yes\", expected a boolean at line 1 column 43"},
        {R"({"tag":"a","staged_path":"/s","kind":"msi")" + tail,
         "unknown variant `msi`, expected `binary_swap` or `installer` at line 1 column 42"},
        {R"({"tag":"a","staged_path":"/s","kind":{"installer":1})" + tail,
         "invalid type: integer `1`, expected unit variant at line 1 column 51"},
        {R"({"tag":"a","staged_path":"/s","kind":{})" + tail,
         "invalid type: map, expected enum LauncherPendingUpdateKind at line 1 column 39"},
        {std::string(R"(["a","/s","installer",true])"),
         "invalid length 4, expected struct LauncherPendingUpdate with 5 elements at line 1 column "
         "27"},
        {std::string(R"(["a","/s","installer",true,)") + kNoon + ",1]",
         "invalid length 6, expected struct LauncherPendingUpdate with 5 elements at line 1 column "
         "52"},
        {R"({"tag":"a","staged_path":"/s")" + tail + " {}",
         "trailing characters at line 1 column 68"},
        {R"("update")",
         "invalid type: string \"update\", expected struct LauncherPendingUpdate at line 1 column "
         "8"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    // Both spellings of the path count as one field: the duplicate is reported as `staged_path` at
    // column 45 whichever name comes first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // A record that reads without throwing is a failure in its own right. An exception
            // other than json::Error is not caught here and ends the test.
            read_pending_update(c.text);
            ADD_FAILURE() << "read without error";
        } catch (const json::Error& e) {
            // The full message is compared, so any change to the wording or to the position is
            // caught.
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(Rfc3339Time, ConvertsValidTimesToUtc) {
    struct Case {
        const char* text;
        sys_seconds expected;
    };
    for (const Case& c : {
             // +02:00 is subtracted, giving 23:30 on the previous day. Likewise 23:30-01:45
             // becomes 01:15 on the next day, and -00:00 is treated as UTC.
             Case{"2024-05-01T01:30:00+02:00", utc(2024, 4, 30, 23, 30, 0)},
             Case{"2024-05-01T23:30:00-01:45", utc(2024, 5, 2, 1, 15, 0)},
             Case{"2024-05-01T12:00:00-00:00", utc(2024, 5, 1, 12, 0, 0)},
             Case{"2024-02-29t23:59:59.999999999z", utc(2024, 2, 29, 23, 59, 59)},
             Case{"0000-01-01T00:00:00Z", utc(0, 1, 1, 0, 0, 0)},
             Case{"2016-12-31T23:59:60Z", utc(2016, 12, 31, 23, 59, 59)},
             Case{"2017-01-01T00:59:60+01:00", utc(2016, 12, 31, 23, 59, 59)},
         }) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_rfc3339_utc(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(Rfc3339Time, RefusesImpossibleAndIncompleteTimes) {
    // The separators and field widths are strict. The year needs four digits, month and day need
    // two, and the separator must be T. Seconds are required, a dot must be followed by digits,
    // and the offset must be Z or ±HH:MM with hours below 24 and minutes below 60. No surrounding
    // spaces or sign before the year are allowed.
    for (const char* text : {
             "2023-02-29T12:00:00Z",  // no 29 February that year
             "2024-04-31T12:00:00Z",  // April has 30 days
             "2024-13-01T12:00:00Z",
             "2024-00-10T12:00:00Z",
             "2024-05-00T12:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T12:60:00Z",
             "2024-05-01T12:00:61Z",
             "2024-05-01T12:00:60Z",       // a leap second only ends a UTC month
             "2024-05-31T23:59:60+01:00",  // 22:59:60 in UTC
             "2024-05-01T12:00:00",        // no offset
             "2024-05-01 12:00:00Z",
             "2024-05-01T12:00Z",
             "2024-05-01T12:00:00.Z",
             "2024-05-01T12:00:00+2:00",
             "2024-05-01T12:00:00+0200",
             "2024-05-01T12:00:00+24:00",
             "2024-05-01T12:00:00+01:60",
             "2024-05-01T12:00:00Z ",
             " 2024-05-01T12:00:00Z",
             "+2024-05-01T12:00:00Z",
             "24-05-01T12:00:00Z",
             "2024-5-1T12:00:00Z",
             "2024-05-01",
             "",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_rfc3339_utc(text).has_value());
    }
}

// The expected cleanup is the staged path minus its last component: "/new" gives "/". A bare name
// with no folder, and "/" itself, both give an empty cleanup.
TEST(UpdaterArguments, NameTheLauncherTwiceAndTheStagedFolderForRemoval) {
    struct Case {
        std::string launcher;
        std::string staged;
        std::string cleanup;
    };
    for (const Case& c : {
             Case{"/opt/veltrin/veltrin-launcher", "/home/u/.veltrin/staging/v2/veltrin-launcher",
                  "/home/u/.veltrin/staging/v2"},
             Case{"/opt/veltrin/veltrin-launcher", "/new", "/"},
             Case{"/opt/veltrin/veltrin-launcher", "veltrin-launcher", ""},
             Case{"/opt/veltrin/veltrin-launcher", "/", ""},
             // Bytes that are not UTF-8 reach the updater unchanged.
             Case{"/opt/v\xFFl/veltrin-launcher", "/home/u/st\xC3\x28/new", "/home/u/st\xC3\x28"},
         }) {
        SCOPED_TRACE(c.staged);
        const std::vector<std::string> expected = {"--pid",     "4242",   "--old",    c.launcher,
                                                   "--new",     c.staged, "--launch", c.launcher,
                                                   "--cleanup", c.cleanup};
        // The pid appears as its decimal text, and the launcher path appears twice, after --old
        // and after --launch.
        EXPECT_EQ(updater_arguments(4242, c.launcher, c.staged), expected);
    }
}

}  // namespace
}  // namespace veltrin
