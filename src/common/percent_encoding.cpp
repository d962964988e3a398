/*
 * Escapes and unescapes bytes for URLs and form bodies. in_encode_set decides each byte, checking
 * a wider set by recursing into a narrower one and then testing its own added characters.
 * percent_encode and the form encoders run each byte through that test, or through the unreserved
 * test, and write escapes with append_escape. The decoders reverse this through hex_value, and the
 * form decoder first turns "+" into blanks.
 */
#include "common/percent_encoding.h"

#include <string_view>

#include "common/text.h"

namespace veltrin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char byte) {
    out.push_back('%');
    // The high and low four bits each pick an upper-case digit, so byte 0xE9 becomes "%E9".
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
}

bool is_ascii_alphanumeric(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // A value of -1 marks a non-hex character, which makes the decoder leave the "%" untouched.
    return -1;
}

// The characters each set adds to the set before it.
constexpr std::string_view kFragmentAdds = " \"<>`";
// The query list is not built on the fragment list: it adds "#" but not "`". For that reason the
// switch below tests the query list directly.
constexpr std::string_view kQueryAdds = " \"#<>";
constexpr std::string_view kPathAdds = "?^`{}";
constexpr std::string_view kUserinfoAdds = "/:;=@[\\]|";
constexpr std::string_view kComponentAdds = "$%&+,";
constexpr std::string_view kFormAdds = "!'()~";

bool has(std::string_view chars, unsigned char byte) {
    return chars.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    // Control bytes, DEL (0x7F) and every non-ASCII byte are escaped in every set, c0_control
    // included.
    if (byte < 0x20 || byte > 0x7E)
        return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return has(kFragmentAdds, byte);
        case EncodeSet::query:
            return has(kQueryAdds, byte);
        case EncodeSet::special_query:
            return has(kQueryAdds, byte) || byte == '\'';
        case EncodeSet::path:
            // The path set is the query list plus its own list, so "?" and "{" are escaped here
            // but not in a query.
            return has(kQueryAdds, byte) || has(kPathAdds, byte);
        case EncodeSet::userinfo:
            // The wider sets recurse into the narrower ones. For example, "/" is escaped in
            // userinfo and every set above it, but kept in a path.
            return in_encode_set(byte, EncodeSet::path) || has(kUserinfoAdds, byte);
        case EncodeSet::component:
            return in_encode_set(byte, EncodeSet::userinfo) || has(kComponentAdds, byte);
        case EncodeSet::form_urlencoded:
            return in_encode_set(byte, EncodeSet::component) || has(kFormAdds, byte);
    }
    // This line is reached only for a value outside the enumerators, and it escapes the byte.
    return true;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    // Reserving the input size covers the case with no escapes. Each escape adds two more bytes to
    // the output.
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set))
            append_escape(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Example: "%41" gives "A", while a "%4" at the end or "%zz" is copied byte by byte.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

std::string form_encode_one(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The blank is tested first because it is also in the form set and would otherwise become
        // "%20".
        if (byte == ' ')
            out.push_back('+');
        else if (in_encode_set(byte, EncodeSet::form_urlencoded))
            append_escape(out, byte);
        else
            out.push_back(c);
    }
    return out;
}

std::string form_decode_one(std::string_view text) {
    // Plus signs become blanks before decoding, so "%2B" still yields a literal "+".
    std::string plus_as_blank(text);
    for (char& c : plus_as_blank) {
        if (c == '+')
            c = ' ';
    }
    return lossy_utf8(percent_decode(plus_as_blank));
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out.push_back('&');
        out += form_encode_one(key);
        out.push_back('=');
        out += form_encode_one(value);
    }
    return out;
}

FormPairs form_urldecode(std::string_view text) {
    FormPairs pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view sequence = text.substr(start, end - start);
        // Empty pieces, as in "a=1&&b=2" or after a trailing "&", add no pair.
        if (!sequence.empty()) {
            // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c". A piece with
            // no "=" gets an empty value.
            const size_t equals = sequence.find('=');
            const std::string_view name = sequence.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
            pairs.emplace_back(form_decode_one(name), form_decode_one(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string percent_encode_unreserved(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Unlike the form encoder, this turns the blank into "%20" and keeps "~".
        if (is_ascii_alphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            out.push_back(c);
        else
            append_escape(out, byte);
    }
    return out;
}

std::string unreserved_form_body(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out.push_back('&');
        out += percent_encode_unreserved(key);
        out.push_back('=');
        out += percent_encode_unreserved(value);
    }
    return out;
}

}  // namespace veltrin
