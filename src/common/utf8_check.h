#pragma once
// A fast check over raw bytes for readers that scan large files line by line.

#include <string_view>

namespace veltrin {

// Empty after trimming (see trim()), decided without copying for lines that hold any ASCII
// character other than white space.
bool is_blank_line(std::string_view bytes);

}  // namespace veltrin
