#include <gtest/gtest.h>

#include "providers/base64.h"

namespace veltrin {
namespace {

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
    EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
    EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
    EXPECT_EQ(base64url_decode("-_8"), "\xFB\xFF");
    EXPECT_EQ(base64url_decode(""), "");
}

TEST(Base64, StandardDecodingTakesOnlyCanonicalText) {
    const char* refused[] = {
        "Zg",        // fill missing
        "Zg=",       // fill short
        "Zg===",     // fill too long
        "Z===",      // more fill than a group allows
        "Zh==",      // leftover bits set
        "Zm9=",      // leftover bits set
        "Zm9v\n",    // a line break
        " Zm9v",     // a blank
        "Zm=v",      // fill inside
        "Zm9v====",  // a group of fill
        "-_8=",      // URL-safe alphabet
        "Zm9v\xC3\xA9==",
    };
    for (const char* text : refused)
        EXPECT_THROW(base64_decode(text), Base64Error) << text;
}

TEST(Base64, UrlSafeDecodingTakesOnlyUnfilledCanonicalText) {
    const char* refused[] = {"Zg==", "Zm8=", "+/8", "Z", "Zh", "Zm9", "ab\n", "a.b"};
    for (const char* text : refused)
        EXPECT_THROW(base64url_decode(text), Base64Error) << text;
    EXPECT_EQ(base64url_decode("Zg"), "f");
}

}  // namespace
}  // namespace veltrin
