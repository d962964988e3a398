#pragma once
// The values a browser sign-in makes anew each time: the state that ties the callback to this
// attempt, and the PKCE verifier with its S256 challenge (RFC 7636).

#include <string>
#include <string_view>

namespace veltrin {

// 16 random bytes as unfilled base64url: 22 characters.
std::string oauth_state();
// 32 random bytes as unfilled base64url: 43 characters.
std::string generate_pkce_verifier();
// SHA-256 of the verifier's characters as unfilled base64url: 43 characters.
std::string pkce_challenge(std::string_view verifier);

}  // namespace veltrin
