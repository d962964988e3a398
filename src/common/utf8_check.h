#pragma once
// Fast checks over raw bytes for readers that scan large files line by line.

#include <string_view>

namespace veltrin {

// Well-formed UTF-8: exactly the texts that lossy_utf8() leaves unchanged.
bool is_valid_utf8(std::string_view bytes);

// Empty after trimming (see trim()), decided without copying for lines that hold any ASCII
// character other than white space.
bool is_blank_line(std::string_view bytes);

}  // namespace veltrin
