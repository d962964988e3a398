#pragma once
// Answer bodies as text: the charset a Content-Type names, and bytes in that charset as UTF-8.

#include <string>
#include <string_view>

namespace veltrin {

// The charset parameter of a Content-Type value, unquoted, or empty.
std::string content_type_charset(std::string_view content_type);

// Bytes in the named charset as UTF-8; UTF-8 with replacement when the charset is empty or
// unknown.
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace veltrin
