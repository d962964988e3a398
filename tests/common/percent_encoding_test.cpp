/*
 * Tests the percent-encoding helpers. form_urlencode and form_urldecode handle form bodies,
 * writing space as plus and replacing invalid UTF-8 on decode. percent_encode_unreserved and
 * unreserved_form_body keep only letters, digits and -._~ and write space as %20. percent_encode
 * is run with each EncodeSet over one shared input, and percent_decode is checked last.
 */
#include <gtest/gtest.h>

#include "common/percent_encoding.h"

namespace veltrin {
namespace {

TEST(FormEncoding, SerializerKeepsOnlyLettersDigitsAndStarDashDotUnderscore) {
    // The star is kept while the tilde, the apostrophe and the brackets are encoded. Multi-byte
    // keys are encoded byte by byte.
    EXPECT_EQ(form_urlencode({{"a b", "c+d"}, {"e", "~!'()*-._"}, {"\xC3\xA9", "/?#&="}}),
              "a+b=c%2Bd&e=%7E%21%27%28%29*-._&%C3%A9=%2F%3F%23%26%3D");
    EXPECT_EQ(form_urlencode({{"k", ""}}), "k=");
    EXPECT_EQ(form_urlencode({}), "");
}

TEST(FormEncoding, ParserSplitsDecodesAndReplacesInvalidUtf8) {
    const FormPairs expected = {{"a b", "c+d"},          {"k", ""},   {"", "v"}, {"x", "1=2"},
                                {"bad", "\xEF\xBF\xBD"}, {"%G1", "%"}};
    // Empty pieces between ampersands are dropped. A piece without "=" becomes a key with an empty
    // value, and only the first "=" splits. A "%" without two hex digits after it stays as
    // written.
    EXPECT_EQ(form_urldecode("a+b=c%2Bd&&k&=v&x=1=2&bad=%FF&%G1=%"), expected);
    EXPECT_TRUE(form_urldecode("").empty());
    EXPECT_TRUE(form_urldecode("&&").empty());
}

TEST(FormEncoding, RoundTripsAnyText) {
    const FormPairs pairs = {{"grant type", "a&b=c d+e%f"}, {"\xF0\x9F\x94\x91", "\t\r\n"}};
    EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
}

TEST(UnreservedEncoding, KeepsLettersDigitsDashDotUnderscoreTilde) {
    EXPECT_EQ(percent_encode_unreserved("aZ09-._~"), "aZ09-._~");
    // Unlike the form serializer, "*" is encoded here (%2A) and space becomes %20, not plus.
    EXPECT_EQ(percent_encode_unreserved("a b+*/:?\xC3\xA9"), "a%20b%2B%2A%2F%3A%3F%C3%A9");
    EXPECT_EQ(unreserved_form_body(
                  {{"redirect_uri", "http://localhost:1455/auth/callback"}, {"code", "x y"}}),
              "redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&code=x%20y");
}

TEST(PercentEncoding, SetsGrowAsTheStandardSays) {
    struct Case {
        EncodeSet set;
        const char* encoded;
    };
    // The last character is the DEL byte, the only one that c0_control encodes here.
    const std::string input = " \"#<>`'?^{}/:;=@[]|\\$%&+,!()~\x7F";
    // Fragment encodes space, quote, <, > and backtick. Query also encodes # but keeps the
    // backtick. special_query adds the apostrophe. Path encodes ?, ^, { and } and the backtick,
    // but keeps the apostrophe.
    const Case cases[] = {
        {EncodeSet::c0_control, " \"#<>`'?^{}/:;=@[]|\\$%&+,!()~%7F"},
        {EncodeSet::fragment, "%20%22#%3C%3E%60'?^{}/:;=@[]|\\$%&+,!()~%7F"},
        {EncodeSet::query, "%20%22%23%3C%3E`'?^{}/:;=@[]|\\$%&+,!()~%7F"},
        {EncodeSet::special_query, "%20%22%23%3C%3E`%27?^{}/:;=@[]|\\$%&+,!()~%7F"},
        {EncodeSet::path, "%20%22%23%3C%3E%60'%3F%5E%7B%7D/:;=@[]|\\$%&+,!()~%7F"},
    };
    for (const auto& [set, encoded] : cases)
        EXPECT_EQ(percent_encode(input, set), encoded) << static_cast<int>(set);
    // Hex digits are accepted in either case. An invalid or truncated escape is copied unchanged.
    EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
}

}  // namespace
}  // namespace veltrin
