#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace veltrin {

// The user ids in a comma-separated list, in order and with repeats. A piece counts when, trimmed,
// it is ASCII digits with at most one "+" in front and fits a signed 64-bit integer (the largest
// TOML integer); every other piece is dropped without a word.
std::vector<int64_t> parse_discord_user_ids(std::string_view text);

}  // namespace veltrin
