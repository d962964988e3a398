#pragma once
// Which agent core executable the launcher runs.

#include <filesystem>

namespace veltrin {

std::filesystem::path get_veltrin_path();

}  // namespace veltrin
