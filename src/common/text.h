#pragma once
// Text helpers shared by every subsystem: lossy UTF-8, Unicode trimming and root-locale casing.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrin {

// Decodes bytes as UTF-8, replacing each maximal invalid sequence with one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// A path as text for the page, a log or JSON: its bytes decoded lossily.
std::string path_to_text(const std::filesystem::path& path);

// Removes characters with the Unicode White_Space property from both ends.
std::string trim(std::string_view text);

// Empty after trimming.
bool is_blank(std::string_view text);

// is_blank() for lines of a large file: a line that holds any ASCII character other than white
// space is answered without copying it.
bool is_blank_line(std::string_view bytes);

// Full Unicode case mapping in the root locale, whatever the user's locale says.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace veltrin
