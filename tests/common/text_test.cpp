#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "common/text.h"

namespace veltrin {
namespace {

struct LossyCase {
    std::string input;
    std::string expected;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequenceOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xEF\xBF\xBD kept", fffd + " kept"},  // a real U+FFFD stays one
        {"a\xFF"
         "b",
         "a" + fffd + "b"},  // a byte that never starts a sequence
        {"\xE2\x82", fffd},  // truncated three-byte sequence: one
        {"\xE2\x82"
         "x",
         fffd + "x"},
        {"\xF0\x9F\x98", fffd},                           // truncated four-byte sequence: one
        {"\xC0\xAF", fffd + fffd},                        // overlong: each byte on its own
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate: three
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\x80\x80", fffd + fffd},                        // lone continuation bytes
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.input), c.expected) << "input bytes: " << c.input.size();
    }
}

TEST(LossyUtf8, PathWithInvalidBytesBecomesText) {
    EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/bad\xFFname")), "/tmp/bad\xEF\xBF\xBDname");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  key  ", "key"},
        {"\t\r\nkey\n", "key"},
        {"\xC2\x85key\xC2\x85", "key"},          // U+0085 NEXT LINE
        {"\xE3\x80\x80key\xE3\x80\x80", "key"},  // U+3000 IDEOGRAPHIC SPACE
        {"\xC2\xA0key\xE2\x80\xA8", "key"},      // no-break space, line separator
        {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // U+200B is not White_Space
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"\xFFkey ", "\xFFkey"},  // invalid bytes are not white space
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim(input), expected);
    }
    EXPECT_TRUE(is_blank("\xE3\x80\x80 \t"));
    EXPECT_FALSE(is_blank(" x "));
}

class TurkishLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("LANG", "tr_TR.UTF-8", 1);
        setenv("LC_ALL", "tr_TR.UTF-8", 1);
        std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; the environment is set anyway
    }
    void TearDown() override {
        unsetenv("LC_ALL");
        unsetenv("LANG");
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(TurkishLocale, CasingIgnoresTheUserLocale) {
    const std::pair<std::string, std::string> lower[] = {
        {"OPENAI", "openai"},      {"GitHub-Copilot", "github-copilot"},
        {"\xE2\x84\xAA", "k"},      // KELVIN SIGN
        {"\xC4\xB0", "i\xCC\x87"},  // capital I with dot: full mapping gives i + U+0307
        {"STRASSE", "strasse"},
    };
    for (const auto& [input, expected] : lower) {
        EXPECT_EQ(to_lower(input), expected) << input;
    }
    EXPECT_EQ(to_upper("istanbul"), "ISTANBUL");
    EXPECT_EQ(to_upper("stra\xC3\x9F"
                       "e"),
              "STRASSE");  // full mapping: sharp s grows
}

}  // namespace
}  // namespace veltrin
