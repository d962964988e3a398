// The bound on a configuration's nesting, checked before the parser sees the text.

#include <gtest/gtest.h>

#include <string>

#include "setup_config/toml_nesting.h"

namespace veltrin {
namespace {

TEST(TomlNesting, CountsTablesKeysAndBracketsButNotStringsOrComments) {
    // Each header dot and bracket counts a level, and so does each dot of a dotted key or a
    // number. Strings, comments and unmatched closing brackets add nothing, and a closing bracket
    // never drives the count below zero.
    const std::pair<std::string, size_t> cases[] = {
        {"a = 1\n", 0},
        {"[a.b.c]\nx = 1\n", 3},
        {"[[a.b]]\n", 3},
        {"a.b.c = 1\n", 2},
        {"x = [[1], [2, [3]]]\n", 3},
        {"x = { a = { b = 1 } }\n", 2},
        {"x = \"a.b.c.d[[[[\"\n", 0},
        {"x = 'a.b.c[[[['\n", 0},
        {"x = \"\"\"\n[[[[.\\\"\"\" \"\"\"\n", 0},
        {"x = '''\n[[[['''\n", 0},
        {"# [[[[a.b.c.d\n", 0},
        {"x = 1.5\n", 1},
        {"]]]]\n[a]\n", 1},
    };
    for (const auto& [text, depth] : cases)
        EXPECT_EQ(toml_nesting_estimate(text), depth) << text;

    const auto header = [](size_t dots) {
        std::string text = "[a";
        for (size_t i = 0; i < dots; ++i)
            text += ".a";
        return text + "]\n";
    };
    // A header with n dots has n + 1 levels, so kMaxTomlNesting - 1 dots is the deepest header
    // allowed and one more dot is refused.
    EXPECT_TRUE(toml_nesting_allowed(header(kMaxTomlNesting - 1)));
    EXPECT_FALSE(toml_nesting_allowed(header(kMaxTomlNesting)));
}

}  // namespace
}  // namespace veltrin
