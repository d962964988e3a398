/*
 * Turns the host part of a URL into the form its serialization writes. parse_url_host picks a path
 * by shape: bracketed text goes through parse_ipv6 and serialize_ipv6. For a non-special scheme
 * the text is checked for forbidden bytes and percent-encoded as an opaque host. Any other host is
 * percent-decoded, mapped to ASCII by domain_to_ascii and checked for bytes no domain may hold;
 * when its last label reads as a number, it is re-parsed and written as a dotted IPv4 address.
 * Each refusal throws UrlError with a short reason.
 */
#include "providers/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/percent_encoding.h"

namespace veltrin {

namespace {

bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse C0 controls, DEL and '%'; this runs after percent-decoding and IDNA mapping,
// so a byte written as an escape is judged by its decoded value.
bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Always yields at least one part, which callers rely on when they call back(): "" gives one empty
// part, "a..b" gives "a", "", "b", and a trailing dot gives a trailing empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal after "0x".
// Values beyond 2^32 are clamped, since any of them fails the range check that follows.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    if (input.empty())
        return 0;
    uint64_t value = 0;
    for (const char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
        // Clamping at 2^40 keeps value * 16 + 15 far below the uint64_t limit however many digits
        // follow, and a clamped value still exceeds every limit parse_ipv4 checks.
        if (value > (uint64_t{1} << 40))
            value = uint64_t{1} << 40;
    }
    return value;
}

// One trailing dot is ignored, then the last label counts if it is all decimal digits or parses in
// any accepted radix. "example.com" gives false; "1.2.3.4." and "0x7f" give true; "09" gives true
// here only to be refused by parse_ipv4, since 9 is not octal.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (const char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out.push_back('.');
    }
    return out;
}

std::string parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_dots(input);
    // One trailing dot is allowed, so "1.2.3.4." keeps four parts; an empty part anywhere else, as
    // in "1..2", fails below because parse_ipv4_number refuses empty text.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        throw UrlError("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number)
            throw UrlError("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            throw UrlError("invalid IPv4 address");
    }
    const uint64_t last = numbers.back();
    // The last number fills every byte the earlier ones leave: with n numbers it must stay below
    // 2^(8*(5-n)), so below 2^32 for one number and 256 for four; n is 1 to 4 here, so the shift
    // stays within 64 bits.
    if (last >= (uint64_t{1} << (8 * (5 - numbers.size()))))
        throw UrlError("invalid IPv4 address");
    uint64_t address = last;
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return serialize_ipv4(static_cast<uint32_t>(address));
}

using Ipv6Pieces = std::array<uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces, written from index 0. A "::" steps
// past one piece, which stays zero, and records in compress where the following pieces start; at
// the end those pieces are swapped to the back so zeros fill the gap. A dotted IPv4 tail fills two
// pieces.
Ipv6Pieces parse_ipv6(std::string_view input) {
    const auto fail = [] { return UrlError("invalid IPv6 address"); };
    Ipv6Pieces address{};
    size_t piece_index = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    const auto at = [&](size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };
    // A leading "::" consumes both colons and leaves piece 0 zero; a single leading colon is
    // refused.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            throw fail();
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            throw fail();
        // A colon at the start of a piece is the second colon of "::", the first having been
        // consumed after the previous piece; a second "::" is refused.
        if (at(pointer) == ':') {
            if (compress)
                throw fail();
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && at(pointer) != -1 &&
               is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        // A dot means the digits just read begin an IPv4 tail: the pointer rewinds to reread them
        // as decimal, and two pieces must remain, so piece_index may be at most 6.
        if (at(pointer) == '.') {
            if (length == 0)
                throw fail();
            pointer -= length;
            if (piece_index > 6)
                throw fail();
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        throw fail();
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    throw fail();
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    const int number = at(pointer) - '0';
                    // No leading zeros: "0" is accepted, "01" is refused, as is any value above
                    // 255.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        throw fail();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        throw fail();
                    ++pointer;
                }
                // Two numbers fill one piece, high byte first: "192.168" gives 192 * 0x100 + 168 =
                // 0xC0A8.
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                throw fail();
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A colon after a piece needs more text behind it: "1:" fails, while "1::" goes on to
            // the compression branch.
            if (at(pointer) == -1)
                throw fail();
        } else if (at(pointer) != -1) {
            throw fail();
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    // Example "1::2": 1 goes to index 0, the "::" sets compress to 2 and 2 lands at index 2; one
    // swap moves it to index 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        throw fail();
    }
    return address;
}

// Pieces come out in lower-case hex without leading zeros, so [1,0,0,2,0,0,0,3] gives
// "[1:0:0:2::3]" and all zeros give "[::]".
std::string serialize_ipv6(const Ipv6Pieces& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<size_t> compress;
    size_t best = 1;
    for (size_t i = 0; i < 8;) {
        size_t run = 0;
        while (i + run < 8 && address[i + run] == 0)
            ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run > 0 ? run : 1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress && *compress == i) {
            // At index 0 no colon precedes, so both are written; elsewhere one colon joins the one
            // already written after the previous piece, as in "[1::]".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        uint16_t value = address[i];
        do {
            piece.insert(piece.begin(), kHex[value & 0xF]);
            value = static_cast<uint16_t>(value >> 4);
        } while (value != 0);
        out += piece;
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

std::string parse_opaque_host(std::string_view input) {
    for (const char c : input) {
        if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
            throw UrlError("invalid domain character");
    }
    return percent_encode(input, EncodeSet::c0_control);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the URL Standard's options: bidi and joiner checks on, hyphen checks,
// STD3 rules and DNS length checks off, non-transitional processing.
std::string domain_to_ascii(const std::string& domain) {
    // All-ASCII text whose labels lack "xn--" only needs lower-casing, so ICU is skipped; the
    // prefix is tested after lower-casing, so "XN--" labels still go through ICU.
    bool plain = true;
    for (const char c : domain)
        plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        std::string lower;
        for (const char c : domain)
            lower.push_back(ascii_lower(c));
        bool punycode = false;
        for (const std::string_view label : split_dots(lower))
            punycode = punycode || label.starts_with("xn--");
        if (!punycode)
            return lower;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status));
    if (U_FAILURE(status))
        throw UrlError("invalid international domain name");
    // The first buffer allows four bytes per input byte plus slack; on overflow ICU reports the
    // needed length, and the call is repeated once at that size after status is reset, since ICU
    // calls do nothing when given a failing status.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(length), '\0');
        info = UIDNA_INFO_INITIALIZER;
        length =
            uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
    }
    // Empty labels, length limits and hyphen placement are tolerated; any other error bit, such as
    // a bidi or joiner failure, refuses the domain.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
        throw UrlError("invalid international domain name");
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

std::string parse_url_host(std::string_view input, bool not_special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            throw UrlError("invalid IPv6 address");
        return serialize_ipv6(parse_ipv6(input.substr(1, input.size() - 2)));
    }
    if (not_special)
        return parse_opaque_host(input);
    // Decoding comes first so an escaped byte is mapped and checked as the byte it stands for:
    // "ex%41mple.com" becomes "example.com".
    const std::string domain = percent_decode(input);
    const std::string ascii = domain_to_ascii(domain);
    if (ascii.empty())
        throw UrlError("empty host");
    for (const char c : ascii) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            throw UrlError("invalid domain character");
    }
    if (ends_in_a_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

}  // namespace veltrin
