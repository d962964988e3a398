#pragma once
// The names the voice folder uses: what the detectors look for, what an installation writes, and
// which model and voice ids may become part of a file name.

#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

inline constexpr std::string_view kWhisperProgramName = "whisper";
inline constexpr std::string_view kPiperProgramName = "piper";
inline constexpr std::string_view kPiperArchiveName = "piper_archive.tar.gz";
inline constexpr std::string_view kPiperExtractFolderName = "piper_extract";

// A model or voice id ends up in a file name inside the voice folder: a "/" would lead out of
// it and a NUL would cut the name short, so neither is accepted.
bool is_usable_component_id(std::string_view id);

// "ggml-" + id + ".bin".
std::string whisper_model_file_name(std::string_view model_id);
// id + ".onnx", and its settings file id + ".onnx.json".
std::string piper_voice_file_name(std::string_view voice_id);
std::string piper_voice_config_file_name(std::string_view voice_id);

// The model id of a folder entry: names that begin with "ggml-" and end with ".bin", with every
// leading "ggml-" and every trailing ".bin" removed; none for other names.
std::optional<std::string> whisper_model_id_from_file_name(std::string_view name);
// The voice id of a folder entry: names that end with ".onnx", every trailing ".onnx" removed.
std::optional<std::string> piper_voice_id_from_file_name(std::string_view name);

}  // namespace veltrin
