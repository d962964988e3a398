/*
 * Parses JSON text into a Value tree with a recursive-descent Parser, and converts Value trees to
 * and from nlohmann trees. Every byte the parser reads goes through consume, which keeps the line
 * and column that fail and position report, so a byte is consumed before a failure to make the
 * position point at it. When positions are kept, each value records where it ends and each object
 * records where each key ends. Objects keep every member in document order, repeated keys
 * included. where and unexpected build the pieces of error messages that the record reader
 * combines.
 */
#include "common/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/json_format.h"

namespace veltrin::json {

namespace {

// Containers count as levels: the outermost array or object is depth 1, so 128 nested brackets
// parse and the 129th fails with "recursion limit exceeded".
constexpr int kMaxDepth = 128;

// For a well-formed JSON number that does not fit a double: true when it is too close to zero
// (an underflow), false when it is too large. Decided from the decimal exponent of its first
// significant digit, so an exponent of any length is read without overflowing itself.
bool is_underflow(std::string_view number) {
    // Caps both the digit magnitude and the exponent so their sum stays far inside int64_t however
    // many digits the text has.
    constexpr int64_t kSaturation = 1'000'000'000;
    if (!number.empty() && number.front() == '-')
        number.remove_prefix(1);
    const size_t exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    const size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);

    int64_t magnitude = 0;  // the power of ten of the first significant digit
    // The digit count before the point gives the power, so "123.4" has magnitude 2; with an
    // all-zero whole part the first nonzero fraction digit decides, so "0.005" has magnitude -3.
    if (const size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        magnitude = std::min<int64_t>(kSaturation, static_cast<int64_t>(whole.size() - first - 1));
    } else if (const size_t digit = fraction.find_first_not_of('0');
               digit != std::string_view::npos) {
        magnitude = -std::min<int64_t>(kSaturation, static_cast<int64_t>(digit + 1));
    } else {
        // A mantissa of only zeros has no first significant digit and is sorted to the underflow
        // side.
        return true;  // zero never overflows
    }
    int64_t exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view text = number.substr(exponent_at + 1);
        bool negative = false;
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        // Exponent digits accumulate with saturation; the grammar check in parse_number has
        // already made every remaining character a digit.
        for (const char c : text)
            exponent = std::min<int64_t>(kSaturation, exponent * 10 + (c - '0'));
        if (negative)
            exponent = -exponent;
    }
    // Worked cases: "1e400" gives 0 + 400, not negative, so overflow; "0.001e-330" gives -3 - 330
    // = -333, so underflow.
    return magnitude + exponent < 0;
}

class Parser {
  public:
    // keep_positions decides both whether values carry end positions and whether error messages
    // get " at line L column C".
    Parser(std::string_view text, bool keep_positions)
        : text_(text), keep_positions_(keep_positions) {}

    Value document() {
        skip_white_space();
        Value value = parse_value(0);
        skip_white_space();
        if (offset_ < text_.size()) {
            consume();
            fail("trailing characters");
        }
        return value;
    }

  private:
    [[noreturn]] void fail(std::string_view message) const {
        throw Error(std::string(message) + (keep_positions_ ? where(here()) : std::string()));
    }

    // Where the reader stands: for error messages always, for values only when kept.
    Position here() const { return Position{line_, column_}; }
    // Taken after a value's last byte is consumed, so an end position counts the closing byte
    // itself.
    std::optional<Position> position() const {
        if (!keep_positions_)
            return std::nullopt;
        return here();
    }
    bool at_end() const { return offset_ >= text_.size(); }
    // No bounds check: every caller tests at_end first.
    char peek() const { return text_[offset_]; }

    // Column counts bytes, so a multi-byte UTF-8 character advances it by two to four; a newline
    // starts the next line at column 0, and '\r' counts as an ordinary byte.
    char consume() {
        const char c = text_[offset_++];
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }

    // Only the four JSON white-space bytes are skipped; a byte-order mark therefore fails as
    // "expected value".
    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            consume();
        }
    }

    // Dispatches on the first byte. Only arrays and objects add a level of depth; scalars return
    // with the position after their last byte.
    Value parse_value(int depth) {
        if (at_end())
            fail("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                // expect_word checks byte by byte, so "nul" at the end of the text fails with an
                // EOF message while "nulx" fails at the x; "nullx" passes here and the x is left
                // to the caller.
                expect_word("null");
                return Value(Value::Null{}, position());
            case 't':
                expect_word("true");
                return Value(true, position());
            case 'f':
                expect_word("false");
                return Value(false, position());
            case '"': {
                consume();
                std::string text = parse_string_body();
                return Value(std::move(text), position());
            }
            case '[':
                return parse_array(depth + 1);
            case '{':
                return parse_object(depth + 1);
            default:
                // A '-' or digit starts a number; any other byte is consumed so the error points
                // at it.
                if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                    return parse_number();
                consume();
                fail("expected value");
        }
    }

    void expect_word(std::string_view word) {
        for (char expected : word) {
            if (at_end())
                fail("EOF while parsing a value");
            if (consume() != expected)
                fail("expected ident");
        }
    }

    // Validates the JSON number grammar first, consuming byte by byte, and only then converts the
    // accepted span with std::from_chars.
    Value parse_number() {
        const size_t start = offset_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            consume();
        }
        if (at_end())
            fail("EOF while parsing a value");
        // A leading zero may not be followed by another digit: "01" fails at the 1, while "0.5"
        // and "0e1" go on.
        if (peek() == '0') {
            consume();
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                consume();
                fail("invalid number");
            }
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9')
                consume();
        } else {
            consume();
            fail("invalid number");
        }
        // A fraction or exponent makes the number floating point even when its value is whole, so
        // "1.0" reads as a double.
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            consume();
            if (at_end())
                fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                consume();
                fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9')
                consume();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            consume();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                consume();
            if (at_end())
                fail("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) {
                consume();
                fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9')
                consume();
        }
        const std::string_view digits = text_.substr(start, offset_ - start);
        const char* first = digits.data();
        const char* last = digits.data() + digits.size();
        // Integers try the exact type first: int64_t with a sign, uint64_t without. When
        // from_chars reports the value out of range, e.g. "18446744073709551616" (2^64), control
        // falls through to the double conversion below. "-0" reads as integer 0, so its sign is
        // lost.
        if (!is_float) {
            if (negative) {
                int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    return Value(value, position());
                }
            } else {
                uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    return Value(value, position());
                }
            }
        }
        // Integers beyond 64 bits read as floating point, as JSON readers commonly do.
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // from_chars reports out of range both for too large and too small values; is_underflow
        // tells them apart, so "1e-400" becomes a zero carrying the text's sign while "1e400"
        // fails below.
        if (result.ec == std::errc::result_out_of_range && is_underflow(digits)) {
            // Too small for a double: it reads as zero, as common JSON readers do.
            return Value(negative ? -0.0 : 0.0, position());
        }
        if (result.ec != std::errc() || !std::isfinite(value))
            fail("number out of range");
        return Value(value, position());
    }

    // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9. A
    // missing or non-hex digit fails at the consumed byte.
    unsigned parse_hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                fail("EOF while parsing a string");
            const char c = consume();
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid escape");
            }
        }
        return code;
    }

    // Encodes a code point as one to four UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
    // parse_string_body combines surrogate pairs and rejects lone halves before calling this.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence starting at the current byte, or 0.
    size_t utf8_sequence_length() const {
        const auto* s = reinterpret_cast<const unsigned char*>(text_.data() + offset_);
        const size_t left = text_.size() - offset_;
        const unsigned char b0 = s[0];
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // Lead bytes C2 to DF, E0 to EF and F0 to F4 start sequences of two, three and four bytes;
        // other lead bytes, including C0, C1 and stray continuation bytes, return 0. The narrowed
        // second-byte range rejects overlong forms after E0 and F0, surrogates after ED and code
        // points above U+10FFFF after F4.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0;
            if (b0 == 0xED)
                high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90;
            if (b0 == 0xF4)
                high = 0x8F;
        } else {
            return 0;
        }
        // A sequence cut off by the end of the text returns 0 rather than reading past it.
        if (left < length)
            return 0;
        if (s[1] < low || s[1] > high)
            return 0;
        for (size_t i = 2; i < length; ++i) {
            if (s[i] < 0x80 || s[i] > 0xBF)
                return 0;
        }
        return length;
    }

    // The opening quote is already consumed; returns the decoded bytes up to the closing quote,
    // which is consumed too.
    std::string parse_string_body() {
        std::string out;
        while (true) {
            if (at_end())
                fail("EOF while parsing a string");
            const auto byte = static_cast<unsigned char>(peek());
            if (byte == '"') {
                consume();
                return out;
            }
            // Raw control bytes, tab and newline included, must be escaped inside a string.
            if (byte < 0x20) {
                consume();
                fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (byte == '\\') {
                consume();
                if (at_end())
                    fail("EOF while parsing a string");
                const char escape = consume();
                switch (escape) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'u': {
                        unsigned code = parse_hex4();
                        // A low surrogate with no high one before it fails.
                        if (code >= 0xDC00 && code <= 0xDFFF)
                            fail("lone leading surrogate in hex escape");
                        if (code >= 0xD800 && code <= 0xDBFF) {
                            if (offset_ + 1 >= text_.size() || text_[offset_] != '\\' ||
                                text_[offset_ + 1] != 'u') {
                                fail("unexpected end of hex escape");
                            }
                            consume();
                            consume();
                            const unsigned low = parse_hex4();
                            if (low < 0xDC00 || low > 0xDFFF)
                                fail("lone leading surrogate in hex escape");
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, code);
                        break;
                    }
                    default:
                        fail("invalid escape");
                }
                continue;
            }
            // ASCII bytes copy straight through; bytes from 0x80 up must form a well-formed UTF-8
            // sequence, copied whole, so the decoded string holds only valid UTF-8.
            if (byte < 0x80) {
                out.push_back(consume());
                continue;
            }
            const size_t length = utf8_sequence_length();
            if (length == 0) {
                // Only the lead byte is consumed, so the error column points at the start of the
                // bad sequence.
                consume();
                fail("invalid unicode code point");
            }
            for (size_t i = 0; i < length; ++i)
                out.push_back(consume());
        }
    }

    Value parse_array(int depth) {
        // The limit is checked before '[' is consumed, so the reported column stands just before
        // that bracket.
        if (depth > kMaxDepth)
            fail("recursion limit exceeded");
        consume();  // '['
        Array items;
        skip_white_space();
        if (at_end())
            fail("EOF while parsing a list");
        // An empty array returns at once; otherwise elements and commas alternate, and a ','
        // directly before ']' fails as a trailing comma.
        if (peek() == ']') {
            consume();
            return Value(std::move(items), position());
        }
        while (true) {
            items.push_back(parse_value(depth));
            skip_white_space();
            if (at_end())
                fail("EOF while parsing a list");
            const char c = consume();
            if (c == ']')
                return Value(std::move(items), position());
            if (c != ',')
                fail("expected `,` or `]`");
            skip_white_space();
            if (at_end())
                fail("EOF while parsing a value");
            if (peek() == ']') {
                consume();
                fail("trailing comma");
            }
        }
    }

    Value parse_object(int depth) {
        if (depth > kMaxDepth)
            fail("recursion limit exceeded");
        consume();  // '{'
        Object members;
        // One entry is pushed per key, a nullopt when positions are off, so key_ends stays the
        // same length as members and lines up with it by index.
        std::vector<std::optional<Position>> key_ends;
        skip_white_space();
        if (at_end())
            fail("EOF while parsing an object");
        if (peek() == '}') {
            consume();
            return Value(std::move(members), position());
        }
        while (true) {
            if (at_end())
                fail("EOF while parsing an object");
            if (peek() != '"') {
                consume();
                fail("key must be a string");
            }
            consume();
            std::string key = parse_string_body();
            key_ends.push_back(position());
            skip_white_space();
            if (at_end())
                fail("EOF while parsing an object");
            if (consume() != ':')
                fail("expected `:`");
            skip_white_space();
            Value value = parse_value(depth);
            // Members are appended, never merged, so a repeated key stays as two entries for the
            // record reader to refuse.
            members.emplace_back(std::move(key), std::move(value));
            skip_white_space();
            if (at_end())
                fail("EOF while parsing an object");
            const char c = consume();
            if (c == '}')
                break;
            if (c != ',')
                fail("expected `,` or `}`");
            skip_white_space();
            if (at_end())
                fail("EOF while parsing a value");
            if (peek() == '}') {
                consume();
                fail("trailing comma");
            }
        }
        // Key ends are attached after the Value is built, since the constructor takes only the
        // data and end position; an empty object leaves key_ends empty.
        Value object(std::move(members), position());
        object.key_ends() = std::move(key_ends);
        return object;
    }

    // The parser only views the text; strings are copied into the tree, so the returned Value does
    // not refer to text_.
    std::string_view text_;
    bool keep_positions_;
    size_t offset_ = 0;
    // Lines count from 1 and columns from 0, so after the first byte of a line the column is 1.
    size_t line_ = 1;
    size_t column_ = 0;
};

// Builds a Value with no positions and no key ends. nlohmann::json iterates objects in key order
// and ordered_json in insertion order, and that order carries over; discarded and binary values
// become null.
template <typename J>
Value convert(const J& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return Value(Value::Null{});
        case nlohmann::json::value_t::boolean:
            return Value(value.template get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value(value.template get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return Value(value.template get<uint64_t>());
        case nlohmann::json::value_t::number_float:
            return Value(value.template get<double>());
        case nlohmann::json::value_t::string:
            return Value(value.template get<std::string>());
        case nlohmann::json::value_t::array: {
            Array items;
            for (const auto& item : value)
                items.push_back(convert(item));
            return Value(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            Object members;
            for (auto it = value.begin(); it != value.end(); ++it) {
                members.emplace_back(it.key(), convert(it.value()));
            }
            return Value(std::move(members));
        }
        case nlohmann::json::value_t::binary:
            break;
    }
    return Value(Value::Null{});
}

}  // namespace

Value parse(std::string_view text) {
    return Parser(text, true).document();
}
Value parse_arguments(std::string_view text) {
    return Parser(text, false).document();
}

Value Value::from_nlohmann(const nlohmann::json& value) {
    return convert(value);
}
Value Value::from_nlohmann(const nlohmann::ordered_json& value) {
    return convert(value);
}

// Objects are rebuilt with operator[], so a repeated key overwrites the earlier value and the
// output holds each key once.
nlohmann::ordered_json Value::to_nlohmann() const {
    return std::visit(
        [](const auto& data) -> nlohmann::ordered_json {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Null>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, Array>) {
                auto out = nlohmann::ordered_json::array();
                for (const auto& item : data)
                    out.push_back(item.to_nlohmann());
                return out;
            } else if constexpr (std::is_same_v<T, Object>) {
                auto out = nlohmann::ordered_json::object();
                for (const auto& [key, item] : data)
                    out[key] = item.to_nlohmann();
                return out;
            } else {
                // The remaining alternatives, bool, the two integer types, double and string,
                // convert to nlohmann directly.
                return data;
            }
        },
        data_);
}

std::string where(const std::optional<Position>& position) {
    if (!position)
        return {};
    return " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

// Only the variant alternative and, for scalars, the value itself shape the text: 5 gives "integer
// `5`", an array "sequence", an object "map".
std::string unexpected(const Value& value) {
    return std::visit(
        [](const auto& data) -> std::string {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Value::Null>) {
                return "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string("boolean `") + (data ? "true" : "false") + "`";
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
                return "integer `" + std::to_string(data) + "`";
            } else if constexpr (std::is_same_v<T, double>) {
                return "floating point `" + format_float_for_message(data) + "`";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return "string " + debug_quote(data);
            } else if constexpr (std::is_same_v<T, Array>) {
                return "sequence";
            } else {
                return "map";
            }
        },
        value.data());
}

}  // namespace veltrin::json
