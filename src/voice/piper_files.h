#pragma once

#include <filesystem>

namespace veltrin {

// Puts the unpacked release folder `unpacked` (the archive's "piper/") into the voice folder:
// the program's libraries, helper files and phoneme data first, `piper` itself last with the
// bits 0755, so that its presence means a complete install. The program loads its libraries
// from its own folder, and the archive carries them as versioned names linked to each other:
// a link to a plain name in the same folder is recreated as a link, any other link is skipped
// (it would lead out of the folder). Only regular files found inside `unpacked` are copied,
// never through a link: the folder itself and `piper` must be real, else nothing is installed.
// Copies get 0755 when the archive marks them executable and 0644 otherwise, folders 0755.
// Throws VoiceError "Failed to install piper: {}"; `piper` is then not placed, and every entry
// this call made where nothing stood before is removed again.
void install_piper_files(const std::filesystem::path& unpacked,
                         const std::filesystem::path& voice_dir);

}  // namespace veltrin
