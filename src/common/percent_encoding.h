#pragma once
// Percent-encoding by the sets of the URL Standard, percent-decoding, and the two form encodings
// the sign-ins send: application/x-www-form-urlencoded, and the stricter unreserved-only form of
// the token exchange.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrin {

// The percent-encode sets of the URL Standard, each a superset of the one before it, except
// that the special-query set is the query set plus the apostrophe.
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

// Whether the byte is escaped in that set (every byte above 0x7E is).
bool in_encode_set(unsigned char byte, EncodeSet set);

// Each byte of the UTF-8 text in the set becomes "%XX" with upper-case digits.
std::string percent_encode(std::string_view text, EncodeSet set);

// "%XX" with two hexadecimal digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded serializer: "k=v" joined by "&", a blank as "+", and
// every byte but ASCII letters, digits, "*", "-", "." and "_" as "%XX".
std::string form_urlencode(const FormPairs& pairs);

// The application/x-www-form-urlencoded parser: pairs in order, "+" as a blank, escapes decoded,
// invalid UTF-8 replaced.
FormPairs form_urldecode(std::string_view text);

// ASCII letters, digits, "-", ".", "_" and "~" stay; every other byte, the blank included,
// becomes "%XX".
std::string percent_encode_unreserved(std::string_view text);

// "k=v" joined by "&", keys and values by percent_encode_unreserved.
std::string unreserved_form_body(const FormPairs& pairs);

}  // namespace veltrin
