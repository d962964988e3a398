/*
 * Small JSON output helpers. Text goes through lossy_utf8 before nlohmann sees it, dump uses the
 * replace handler, and floats and quoted text get short readable forms for messages.
 */
#include "common/json_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace veltrin {

std::string json_text(std::string_view bytes) {
    return lossy_utf8(bytes);
}

double json_f32(float value) {
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buffer[64];
    // to_chars gives the float's shortest round-trip digits, "0.3" for 0.3f, and parsing them as a
    // double gives 0.3, not the float's exact widened value.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, result.ptr, widened);
    return widened;
}

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace json {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::string format_float_for_message(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // to_chars prints 2.0 as "2", so ".0" is added; "1e+20" already has an exponent and stays as
    // it is.
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace json
}  // namespace veltrin
