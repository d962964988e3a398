/*
 * Makes the random values of a sign-in by base64url-encoding bytes from secure_random_bytes. The
 * S256 challenge hashes the verifier's characters as they are, not any decoded bytes, with SHA-256
 * and encodes the 32-byte digest the same way.
 */
#include "providers/pkce.h"

#include <openssl/sha.h>

#include "providers/base64.h"
#include "providers/secure_random.h"

namespace veltrin {

std::string oauth_state() {
    return base64url_encode(secure_random_bytes(16));
}

std::string generate_pkce_verifier() {
    return base64url_encode(secure_random_bytes(32));
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace veltrin
