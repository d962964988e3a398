/*
 * Derives a 32-byte key from the machine identity and the build's salt label, then seals or opens
 * the token document with AES-256-GCM through OpenSSL. Encryption lays out nonce, ciphertext and
 * tag in one buffer and base64-encodes it, and decryption splits exactly that layout. Both refuse
 * to run without a key. Each cipher context is owned by a unique_ptr, so it is freed on every
 * throw.
 */
#include "providers/token_cipher.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>

#include "common/read_file.h"
#include "common/text.h"
#include "providers/base64.h"
#include "providers/secure_random.h"

#ifndef VELTRIN_TOKEN_SALT
#error "VELTRIN_TOKEN_SALT must be defined by the build"
#endif

namespace veltrin {

namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr uint64_t kMachineIdMaxBytes = 4096;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string_view token_salt_label() {
    return VELTRIN_TOKEN_SALT;
}

std::optional<std::string> machine_id(const std::filesystem::path& machine_id_file) {
    // HOSTNAME wins whenever it is set and valid UTF-8, even when empty, and it is used untrimmed,
    // unlike the file's content.
    if (const char* hostname = std::getenv("HOSTNAME");
        hostname != nullptr && is_valid_utf8(hostname))
        return std::string(hostname);
    try {
        const std::string content = read_whole_file(machine_id_file, kMachineIdMaxBytes);
        if (is_valid_utf8(content))
            return trim(content);
    } catch (const std::exception&) {
        // Unreadable: no identity, so the file stays plain.
    }
    return std::nullopt;
}

std::optional<TokenKey> derive_key(const std::filesystem::path& machine_id_file) {
    const std::optional<std::string> identity = machine_id(machine_id_file);
    if (!identity)
        return std::nullopt;
    // The identity comes first and the salt label after, with no separator. The SHA-256 digest
    // fills exactly the 32 bytes of a TokenKey.
    const std::string material = *identity + std::string(token_salt_label());
    TokenKey key{};
    SHA256(bytes_of(material), material.size(), key.data());
    return key;
}

std::string encrypt_token_document(std::string_view plain, const std::optional<TokenKey>& key) {
    if (!key)
        throw TokenCipherError("No encryption key available");
    const std::string nonce = secure_random_bytes(kNonceBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    std::string out = nonce;
    // GCM ciphertext is as long as the plaintext, so a 100-byte document needs 12 + 100 + 16 = 128
    // bytes before base64.
    out.resize(kNonceBytes + plain.size() + kTagBytes);
    auto* cipher_text = reinterpret_cast<unsigned char*>(out.data() + kNonceBytes);
    int written = 0;
    int final_written = 0;
    // The calls run in order and stop at the first failure. The tag can only be fetched after the
    // final step, and it is written right after the ciphertext.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                           bytes_of(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher_text, &written, bytes_of(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher_text + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            cipher_text + plain.size()) != 1) {
        throw TokenCipherError("Token encryption failed");
    }
    return base64_encode(out);
}

std::string decrypt_token_document(std::string_view file_text, const std::optional<TokenKey>& key) {
    if (!key)
        throw TokenCipherError("No encryption key available");
    std::string data;
    try {
        data = base64_decode(file_text);
    } catch (const Base64Error& e) {
        throw TokenCipherError(e.what());
    }
    // Fewer than 12 bytes gets its own message. From 12 to 27 bytes there is no room for the tag,
    // so the input is reported as a failed decryption.
    if (data.size() < kNonceBytes)
        throw TokenCipherError("Encrypted token data is too short");
    // A wrong key, damaged data and a missing tag all fail the same way: the tag check says no
    // more than that.
    const char* kFailed = "Token decryption failed";
    if (data.size() < kNonceBytes + kTagBytes)
        throw TokenCipherError(kFailed);
    const std::string_view nonce = std::string_view(data).substr(0, kNonceBytes);
    const std::string_view sealed =
        std::string_view(data).substr(kNonceBytes, data.size() - kNonceBytes - kTagBytes);
    std::string tag(data.end() - kTagBytes, data.end());
    std::string plain(sealed.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // The expected tag must be set before DecryptFinal, where GCM compares it; a mismatch makes
    // that call return something other than 1.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                           bytes_of(nonce)) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          bytes_of(sealed), static_cast<int>(sealed.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &final_written) != 1) {
        throw TokenCipherError(kFailed);
    }
    // Even an authenticated document must be UTF-8 text, since its plain text goes on to the JSON
    // reader.
    if (!is_valid_utf8(plain))
        throw TokenCipherError("Decrypted token data is not valid UTF-8");
    return plain;
}

}  // namespace veltrin
