#pragma once
// Strict base64 of RFC 4648: only canonical text decodes. OpenSSL's decoder is not used because
// it skips white space and accepts non-zero bits in the last character.

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrin {

class Base64Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Standard alphabet ("+", "/"), "=" fill to a multiple of four characters.
std::string base64_encode(std::string_view bytes);
// The exact inverse: no white space, fill only at the end and only as much as needed, unused
// bits of the last character zero. Throws Base64Error.
std::string base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), without fill.
std::string base64url_encode(std::string_view bytes);
// The exact inverse: no "=", unused bits of the last character zero. Throws Base64Error.
std::string base64url_decode(std::string_view text);

}  // namespace veltrin
