#pragma once

#include <filesystem>

namespace veltrin {

// Unpacks a gzip-compressed tar archive into `destination` with the system's `tar`
// ("tar -xzf <archive> --no-same-owner --no-same-permissions -C <destination>"). Throws
// VoiceError: "tar error: {}" when `tar` cannot be started, "Extraction failed: {}" with its
// error output when it fails.
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace veltrin
