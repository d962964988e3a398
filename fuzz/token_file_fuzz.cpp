// The token file's content on arbitrary bytes, under a fixed key. The first byte chooses whether
// the rest is taken as the file's bytes or is first sealed under the key, so the reader behind the
// cipher sees arbitrary text too. Whatever reads as entries is written, plain and sealed, and must
// read back as the same entries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "providers/token_cipher.h"
#include "providers/token_storage.h"

namespace {

const std::optional<veltrin::TokenKey> kKey = [] {
    veltrin::TokenKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x5a ^ i);
    return key;
}();

std::optional<veltrin::TokenEntries> decode(std::string_view text) {
    try {
        return veltrin::decode_token_file(text, kKey);
    } catch (const veltrin::TokenStorageError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool seal = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string file_text(rest);
    if (seal) {
        try {
            file_text = veltrin::encrypt_token_document(rest, kKey);
        } catch (const veltrin::TokenCipherError&) {
            std::abort();
        }
    }
    const auto entries = decode(file_text);
    if (!entries)
        return 0;
    const std::string plain = veltrin::print_token_document(*entries);
    if (decode(plain) != entries)
        std::abort();
    if (decode(veltrin::encrypt_token_document(plain, kKey)) != entries)
        std::abort();
    // Without the key only the plain form reads.
    try {
        if (veltrin::decode_token_file(plain, std::nullopt) != *entries)
            std::abort();
    } catch (const veltrin::TokenStorageError&) {
        std::abort();
    }
    return 0;
}
