#pragma once
// The token file's encrypted form: standard base64 of a 12-byte nonce, the AES-256-GCM
// ciphertext of the plain document and the 16-byte tag, without associated data.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrin {

using TokenKey = std::array<unsigned char, 32>;

// Any fault of encrypting or decrypting, worded for the page.
class TokenCipherError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The machine identity: HOSTNAME when set to valid UTF-8 (unchanged, even empty), else the
// trimmed content of `machine_id_file` when it reads as UTF-8 text, else none.
std::optional<std::string> machine_id(const std::filesystem::path& machine_id_file);

// SHA-256 of the identity followed by the build's salt label; none without an identity. The
// key keeps tokens from casual reading only: the file's 0600 mode is what protects them.
std::optional<TokenKey> derive_key(const std::filesystem::path& machine_id_file);

// The salt label the launcher was built with.
std::string_view token_salt_label();

std::string encrypt_token_document(std::string_view plain, const std::optional<TokenKey>& key);
std::string decrypt_token_document(std::string_view file_text, const std::optional<TokenKey>& key);

}  // namespace veltrin
