#pragma once
// JSON output helpers: texts made safe for nlohmann's dump(), single-precision floats printed
// short, and the quoting used in reader messages.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace veltrin {

using ordered_json = nlohmann::ordered_json;

// A text for JSON: invalid UTF-8 becomes U+FFFD, so dump() can never throw on it.
std::string json_text(std::string_view bytes);

// A single-precision value as the double whose shortest form equals the float's shortest form,
// so 0.3f is printed as 0.3 rather than 0.30000001192092896.
double json_f32(float value);

// Compact serialisation that replaces rather than throws on invalid UTF-8.
std::string dump(const ordered_json& value);

namespace json {

// A text quoted and escaped the way reader messages show it: "a\"b\n".
std::string debug_quote(std::string_view text);

// A double as reader messages show it: shortest round-trip form, "1.0" for whole numbers.
std::string format_float_for_message(double value);

}  // namespace json
}  // namespace veltrin
