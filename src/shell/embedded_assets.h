#pragma once
// What the build generates from the page folder ui/ (see tools/asset_table).

#include <span>

#include "shell/asset_table.h"

namespace veltrin {

AssetTable embedded_asset_table();

// The pixels of icons/thinking-indicator.png: 256 x 256, RGBA (not premultiplied), top row first.
std::span<const unsigned char> embedded_default_icon();

inline constexpr int kDefaultIconSize = 256;

}  // namespace veltrin
