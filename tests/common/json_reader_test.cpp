/*
 * Tests the JSON record reader and parser. Sample binds its members through read_record with
 * required and optional entries, and read_text, read_value, read_map, parse and parse_arguments
 * are checked for field filling, skipping of unknown keys, treatment of repeated keys, and exact
 * error texts. Text read from a string adds "at line L column C" to a message, while values built
 * from nlohmann json carry no position. Number parsing is checked at the ends of the 64-bit
 * integer and double ranges.
 */
#include <gtest/gtest.h>

#include "common/json_record.h"

namespace veltrin {
namespace {

struct Sample {
    std::string name;
    uint32_t port = 0;
    bool enabled = false;
    std::optional<std::string> note;
    std::vector<std::string> tags;

    // read_record fills s through the references in the binding list. A field bound with optional
    // keeps its default initializer when its key is absent, as the first test shows for enabled
    // and note.
    static Sample from_json(const json::Value& value) {
        Sample s;
        json::read_record(value, "Sample",
                          {json::required("name", s.name), json::required("port", s.port),
                           json::optional("enabled", s.enabled), json::optional("note", s.note),
                           json::optional("tags", s.tags)});
        return s;
    }
};

// Collapses success and failure into one string, so each table row compares a single value. "no
// error" stands for a read that did not throw.
std::string error_of(std::string_view text) {
    try {
        json::read_text<Sample>(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(JsonRecord, ReadsKnownFieldsAndSkipsUnknownOnes) {
    // "extra" appears twice and holds nested values, yet no duplicate error arises: keys that no
    // binding names are skipped whole, repeats included.
    const Sample s = json::read_text<Sample>(
        R"({"name":"a","extra":{"deep":[1,2]},"port":8765,"tags":["x","y"],"extra":null})");
    EXPECT_EQ(s.name, "a");
    EXPECT_EQ(s.port, 8765u);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.note.has_value());
    EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));
}

TEST(JsonRecord, ReportsFaultsWithSerializerTexts) {
    // Columns point at the last character read. For the repeated name, the count runs { at 1,
    // "name" at 2-7, : at 8, "a" at 9-11, "port":1, through 21, so the second "name" ends at 27. A
    // null note is refused even though note is optional, and an empty input reports column 0.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"a"})", "missing field `port` at line 1 column 12"},
        {R"({"name":"a","port":1,"name":"b"})", "duplicate field `name` at line 1 column 27"},
        {R"({"name":5,"port":1})",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null,"port":1})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"a","port":1,"note":null})",
         "invalid type: null, expected a string at line 1 column 32"},
        {R"({"name":"a","port":5000000000})",
         "invalid value: integer `5000000000`, expected u32 at line 1 column 29"},
        {R"({"name":"a","port":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        {R"({"name":"a","port":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 22"},
        {R"({"name":"a","port":"1"})",
         "invalid type: string \"1\", expected u32 at line 1 column 22"},
        {R"({"name":"a","port":1,"enabled":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 32"},
        {R"({"name":"a","port":1,"tags":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 30"},
        {R"(["a",1])", "invalid type: sequence, expected struct Sample at line 1 column 7"},
        {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        {R"({"name":"a","port":1} x)", "trailing characters at line 1 column 23"},
        {R"({"name":"a","port":1}{})", "trailing characters at line 1 column 22"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"name\": \"a\",\n  \"port\": tru\n}", "expected ident at line 4 column 0"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {"{\"name\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{\"name\":\"\xFF\"}", "invalid unicode code point at line 1 column 10"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(error_of(input), expected) << input;
    }
}

TEST(JsonRecord, ValuesWithoutTextHaveNoPosition) {
    // A value made from nlohmann json has no source text, so the message stops after the
    // description.
    const auto value = json::Value::from_nlohmann(nlohmann::json{{"name", nullptr}, {"port", 1}});
    try {
        json::read_value<Sample>(value);
        FAIL();
    } catch (const json::Error& e) {
        EXPECT_STREQ(e.what(), "invalid type: null, expected a string");
    }
}

TEST(JsonRecord, MapModeKeepsTheLaterValue) {
    // Map mode keeps the last of a repeated key, where a record refuses it. A value of the wrong
    // type still throws.
    const auto map = json::read_map<uint32_t>(json::parse(R"({"a":1,"b":2,"a":3})"));
    EXPECT_EQ(map.at("a"), 3u);
    EXPECT_EQ(map.at("b"), 2u);
    EXPECT_THROW(json::read_map<uint32_t>(json::parse(R"({"a":"x"})")), json::Error);
}

TEST(JsonParse, DecodesEscapesAndNumbers) {
    // The escaped surrogate pair must join into one four-byte UTF-8 character. Both integer
    // extremes must read back exactly. A lone low surrogate, a leading zero and 200 levels of
    // nesting are each refused.
    const auto value = json::parse(
        R"({"s":"a\"\\\/\n\u00e9\ud83d\ude00","i":-9223372036854775808,"u":18446744073709551615,"f":1e3})");
    const auto out = value.to_nlohmann();
    EXPECT_EQ(out["s"], "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(out["i"].get<int64_t>(), INT64_MIN);
    EXPECT_EQ(out["u"].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(out["f"].get<double>(), 1000.0);
    EXPECT_THROW(json::parse(R"("\ude00")"), json::Error);
    EXPECT_THROW(json::parse("01"), json::Error);
    EXPECT_THROW(json::parse(std::string(200, '[') + std::string(200, ']')), json::Error);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// A value below the smallest subnormal reads as 0.0 and stays a float, even when its exponent fits
// no integer type. A value above the largest double throws instead.
TEST(JsonParse, NumbersTooSmallForADoubleReadAsZeroAndTooLargeOnesAreRefused) {
    // One followed by 400 zeros after the point, that is 1e-401.
    const std::string tiny_fraction = "0." + std::string(400, '0') + "1";
    for (const std::string text : {"1e-400", "-1e-400", "123.5e-99999999999999999999",
                                   tiny_fraction.c_str(), "0.0001e-330"}) {
        SCOPED_TRACE(text);
        const auto out = json::parse(text).to_nlohmann();
        ASSERT_TRUE(out.is_number_float());
        EXPECT_EQ(out.get<double>(), 0.0);
    }
    // A subnormal in range is kept, equal to the same literal compiled in.
    EXPECT_EQ(json::parse("2.5e-310").to_nlohmann().get<double>(), 2.5e-310);

    // A whole part of 401 digits, about 1e400, which is beyond the double range.
    const std::string huge_whole = "1" + std::string(400, '0') + ".5";
    for (const std::string text :
         {"1e400", "-1e400", huge_whole.c_str(), "0.01e99999999999999999999"}) {
        SCOPED_TRACE(text);
        try {
            json::parse(text);
            ADD_FAILURE() << "no error";
        } catch (const json::Error& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("number out of range")) << e.what();
        }
    }
}

TEST(JsonArguments, RepeatedFieldIsRefusedWithoutAPosition) {
    try {
        // Text from parse_arguments still has its repeated key refused by read_value, but without
        // a position. An unclosed object already fails in parse_arguments.
        json::read_value<Sample>(json::parse_arguments(R"({"name":"a","port":1,"name":"b"})"));
        FAIL();
    } catch (const json::Error& e) {
        EXPECT_STREQ(e.what(), "duplicate field `name`");
    }
    EXPECT_THROW(json::parse_arguments("{"), json::Error);
}

}  // namespace
}  // namespace veltrin
