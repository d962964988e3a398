/*
 * Checks the PKCE helpers: pkce_challenge against the published S256 example, and that oauth_state
 * and generate_pkce_verifier produce fresh base64url strings of fixed length.
 */
#include <gtest/gtest.h>

#include <set>

#include "providers/pkce.h"

namespace veltrin {
namespace {

// The "=" padding character is not in the set, so padded output fails.
bool only_base64url(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(Pkce, ChallengeIsTheS256TransformOfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesOfTheirLengthsInTheUrlSafeAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string state = oauth_state();
        const std::string verifier = generate_pkce_verifier();
        EXPECT_EQ(state.size(), 22u);
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(pkce_challenge(verifier).size(), 43u);
        EXPECT_TRUE(only_base64url(state) && only_base64url(verifier)) << state << verifier;
        seen.insert(state);
        seen.insert(verifier);
    }
    // 40 distinct values: no repeats across 20 rounds, and no state equals a verifier.
    EXPECT_EQ(seen.size(), 40u);
}

}  // namespace
}  // namespace veltrin
