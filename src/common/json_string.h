#pragma once
// Writing JSON text by hand where building a document first costs too much (one payload per
// output line). The output is byte for byte what dump() gives for the same value.

#include <string>
#include <string_view>

namespace veltrin {

// Appends `utf8` as a quoted JSON string. The text must already be valid UTF-8 (see json_text).
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace veltrin
