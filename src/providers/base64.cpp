/*
 * Converts bytes to base64 text and back, in the standard alphabet with '=' fill and in the
 * URL-safe alphabet without it. Encoding packs each three bytes into 24 bits and emits four 6-bit
 * characters. Decoding maps characters through a 256-entry reverse table and shifts them 6 bits at
 * a time into an accumulator, emitting a byte whenever 8 bits are ready. Padded decoding checks
 * length and '=' placement, strips the fill and then shares the unfilled decoder. Failures throw
 * Base64Error naming the length or offset.
 */
#include "providers/base64.h"

#include <array>

namespace veltrin {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool fill) {
    std::string out;
    // Reserves the filled length, for example (4 + 2) / 3 * 4 = 8 for four bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                   << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(alphabet[(group >> shift) & 0x3F]);
    }
    // One leftover byte gives two characters (12 bits) and two give three; with fill, one byte
    // ends in "==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(alphabet[(group >> 18) & 0x3F]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        if (rest == 2)
            out.push_back(alphabet[(group >> 6) & 0x3F]);
        if (fill)
            out.append(3 - rest, '=');
    }
    return out;
}

// Every byte outside the alphabet, '=' included, maps to -1, which the decoder rejects.
std::array<int, 256> reverse_table(std::string_view alphabet) {
    std::array<int, 256> table;
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

// Decodes unfilled text whose length is not 1 modulo 4.
std::string decode_unfilled(std::string_view text, const std::array<int, 256>& table) {
    // A lone final character carries 6 bits, fewer than a byte, so no canonical text has this
    // length.
    if (text.size() % 4 == 1)
        throw Base64Error("Invalid base64 length " + std::to_string(text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int value = table[static_cast<unsigned char>(text[i])];
        if (value < 0)
            throw Base64Error("Invalid base64 character at offset " + std::to_string(i));
        group = (group << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    // Two or four bits left over belong to no byte; canonical text has them zero.
    if ((group & ((1u << bits) - 1)) != 0)
        throw Base64Error("Invalid last base64 character at offset " +
                          std::to_string(text.size() - 1));
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, kStandard, true);
}

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, kUrlSafe, false);
}

std::string base64_decode(std::string_view text) {
    static const std::array<int, 256> table = reverse_table(kStandard);
    if (text.size() % 4 != 0)
        throw Base64Error("Invalid base64 length " + std::to_string(text.size()));
    size_t fill = 0;
    // At most two '=' are stripped, because each four-character group holds at least one byte:
    // "QQ==" leaves "QQ", which decodes to one byte.
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=')
        ++fill;
    const std::string_view body = text.substr(0, text.size() - fill);
    // Any '=' left after stripping, as in "A===" or in mid-text, is misplaced fill.
    const size_t stray = body.find('=');
    if (stray != std::string_view::npos)
        throw Base64Error("Invalid base64 padding at offset " + std::to_string(stray));
    return decode_unfilled(body, table);
}

// Accepts no fill, because '=' is outside the URL-safe table and fails as an invalid character.
std::string base64url_decode(std::string_view text) {
    static const std::array<int, 256> table = reverse_table(kUrlSafe);
    return decode_unfilled(text, table);
}

}  // namespace veltrin
