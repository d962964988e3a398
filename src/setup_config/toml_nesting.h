#pragma once
// A bound on how deeply a TOML document nests, checked before the parser sees the text: the
// parser recurses once per level of tables, dotted keys, arrays and inline tables, so a small
// file nested tens of thousands of levels deep would overflow the stack.

#include <cstddef>
#include <string_view>

namespace veltrin {

// Far beyond anything the agent core's configuration uses.
inline constexpr size_t kMaxTomlNesting = 100;

// An upper estimate of the document's nesting: open brackets and braces plus the dots of the key
// being read, outside strings and comments. Never below the true depth; a float in a value may add
// one.
size_t toml_nesting_estimate(std::string_view text);

// Whether the text may be handed to the parser.
bool toml_nesting_allowed(std::string_view text);

}  // namespace veltrin
