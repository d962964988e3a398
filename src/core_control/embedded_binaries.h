#pragma once
// The agent core and the updater that the launcher carries inside itself, and their copies
// beside the launcher's executable.

#include <filesystem>
#include <optional>
#include <string_view>

namespace veltrin {

// The embedded images, exactly as the build took them in.
std::string_view core_image();
std::string_view updater_image();

// Makes `target` hold `image`. A file with exactly these bytes is left alone, permission bits
// included; anything else is written whole and then gains the three execute bits. None when the
// file cannot be written.
std::optional<std::filesystem::path> sync_embedded_binary(const std::filesystem::path& target,
                                                          std::string_view image);

// The agent core written beside the launcher as `veltrin`. The first call decides for the whole
// run, a failure included; later calls, also from other threads, get the same answer. The
// process-wide log says where the copy is, or where it could not be written and why.
std::optional<std::filesystem::path> get_embedded_core_path();

// The updater written beside the launcher as `veltrin-updater`, decided once in the same way.
std::optional<std::filesystem::path> get_embedded_updater_path();

}  // namespace veltrin
