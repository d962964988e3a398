#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrin {

// Why a password could not be hashed; the text is fit to follow "Failed to hash password: ".
class PasswordHashError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// bcrypt, version 2b, cost 12, with 16 salt bytes from the kernel's random source: the
// 60-character text the agent core checks the web-interface password against. As in every bcrypt,
// only the first 72 bytes take part. A NUL character is refused rather than silently ending the
// password there.
std::string hash_password(std::string_view password);

}  // namespace veltrin
