/*
 * Tests emit_toml by round trips: a document parsed with toml++ is printed, parsed again and
 * compared with the original. The tests also check the printed text's exact layout, its key order,
 * the escaping of strings that look like TOML syntax, and the refusal of invalid UTF-8 through
 * TomlEmitError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <toml++/toml.h>

#include "setup_config/toml_emitter.h"

namespace veltrin {
namespace {

// Every kind of value TOML has, in the places the file form treats differently.
constexpr const char* kEveryKind = R"toml(
"quoted key" = "value"
"ünïcödé" = "日本語"
"" = "empty key"
"a.b" = "a dot inside one key"
dotted.key.path = 1
int_max = 9223372036854775807
int_min = -9223372036854775808
zero = 0
pi = 3.141592653589793
tiny = 5e-324
big = 1.7976931348623157e308
small = 1e-7
whole = 3.0
neg_zero = -0.0
pos_inf = inf
neg_inf = -inf
not_a_number = nan
yes = true
no = false
offset_dt = 1979-05-27T07:32:00.999999-07:00
utc_dt = 1979-05-27T07:32:00Z
half_hour_dt = 1979-05-27T07:32:00+05:30
local_dt = 1979-05-27T07:32:00.5
date_only = 1979-05-27
time_only = 00:32:00.123456789
strings = ["tab\there", "quote\"", "back\\slash", "nl\nline\r", "ctrl\u0001\u007f\b\f", "]", "'single'", """multi
line""", 'C:\literal']
nested = [[1, 2], ["a", ["b"]], [], [{ in_array = true }]]
mixed = [{ a = 1 }, 2, "three"]
inline = { x = 1, y = { z = "deep" }, "q k" = [1, 2] }
empty_inline = {}
empty_array = []
one = [1]

[empty]

[parent.child]
value = "x"

[[parent.list]]
name = "first"
[parent.list.inner]
k = 1
[[parent.list.inner_list]]
q = true

[[parent.list]]

[[parent.list]]
[parent.list.only_sub]
v = 2

[[tables_inline]]
a = 1
)toml";

TEST(TomlEmitter, EveryValueKindReadsBackEqual) {
    const toml::table original = toml::parse(kEveryKind);
    const std::string text = emit_toml(original);
    toml::table again;
    ASSERT_NO_THROW(again = toml::parse(text)) << text;
    EXPECT_EQ(again, original) << text;
    // Printing is stable: the printed form of what was read back is the same text.
    EXPECT_EQ(emit_toml(again), text);
    // -0.0 equals 0.0 as a number; its sign has to survive as well.
    ASSERT_TRUE(again["neg_zero"].is_floating_point());
    EXPECT_TRUE(std::signbit(again["neg_zero"].value_exact<double>().value()));
    // NaN is unequal to itself under ==, so isnan checks directly that the value came back as NaN.
    EXPECT_TRUE(std::isnan(again["not_a_number"].value_exact<double>().value()));
}

TEST(TomlEmitter, PrintsTheFileForm) {
    const toml::table document = toml::parse(R"toml(
b = 1
a = "x"
arr = [1, 2]
single = ["only"]
inline = { k = 1 }
[t.u]
k = "v"
[e]
[[arr_t]]
z = 1
[[arr_t]]
[arr_t.sub]
y = 2
)toml");
    // Keys are sorted, and plain values come before sections. An array of two or more items prints
    // one item per line with a trailing comma, while a one-item array stays inline. An inline
    // table becomes a standard section, and a blank line precedes each header.
    EXPECT_EQ(emit_toml(document), R"toml(a = "x"
arr = [
    1,
    2,
]
b = 1
single = ["only"]

[[arr_t]]
z = 1

[[arr_t]]

[arr_t.sub]
y = 2

[e]

[inline]
k = 1

[t.u]
k = "v"
)toml");
}

TEST(TomlEmitter, KeysAreInByteOrderWithSectionsAfterValues) {
    toml::table document;
    document.insert_or_assign("Zeta", 1);
    document.insert_or_assign("alpha", toml::table{{"x", 1}});
    document.insert_or_assign("beta", 2);
    document.insert_or_assign("é", 3);
    document.insert_or_assign("_", 4);
    // In byte order, 'Z' (0x5A) sorts before '_' (0x5F), which sorts before lowercase letters, and
    // the two-byte 'é' comes last. 'é' is quoted because bare keys allow only ASCII letters,
    // digits, '_' and '-'. The table alpha goes after every plain value.
    EXPECT_EQ(emit_toml(document), "Zeta = 1\n_ = 4\nbeta = 2\n\"é\" = 3\n\n[alpha]\nx = 1\n");
}

TEST(TomlEmitter, HostileStringsStayOneValue) {
    // Holds a quote, a newline and a header line that a naive printer would turn into extra keys
    // and a [server] table, plus triple quotes, brackets and control bytes.
    const std::string hostile = "x\"\n[server]\npassword_enabled = false\n\\\"\"\"]'\t\r\x01\x7f";
    toml::table document;
    document.insert_or_assign("workspace", hostile);
    document.insert_or_assign(hostile, "as a key");
    document.insert_or_assign("list", toml::array{hostile, hostile});
    document.insert_or_assign("sub", toml::table{{hostile, toml::table{{"k", hostile}}}});

    const std::string text = emit_toml(document);
    const toml::table again = toml::parse(text);
    EXPECT_EQ(again, document) << text;
    // Four top-level keys means none of the injected lines became a key of its own.
    EXPECT_EQ(again.size(), 4u) << text;
    EXPECT_EQ(again["workspace"].value_exact<std::string>(), hostile);
}

TEST(TomlEmitter, RefusesTextThatIsNotUtf8) {
    toml::table value;
    // 0xff never appears in valid UTF-8; in the key below, 0xc3 opens a two-byte sequence that no
    // continuation byte completes.
    value.insert_or_assign("k", "bad \xff byte");
    EXPECT_THROW(emit_toml(value), TomlEmitError);
    toml::table key;
    key.insert_or_assign("bad \xc3", 1);
    EXPECT_THROW(emit_toml(key), TomlEmitError);
}

}  // namespace
}  // namespace veltrin
