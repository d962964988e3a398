/*
 * Builds the voice folder's file names from model and voice ids, and maps folder entries back to
 * ids by stripping every repeated prefix and suffix.
 */
#include "voice/voice_files.h"

namespace veltrin {

namespace {

constexpr std::string_view kModelPrefix = "ggml-";
constexpr std::string_view kModelSuffix = ".bin";
constexpr std::string_view kVoiceSuffix = ".onnx";

std::string_view strip_leading(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
    return text;
}

}  // namespace

// Only "/" and NUL are refused here, so an empty id, "." or ".." passes this check.
bool is_usable_component_id(std::string_view id) {
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::string whisper_model_file_name(std::string_view model_id) {
    return std::string(kModelPrefix) + std::string(model_id) + std::string(kModelSuffix);
}

std::string piper_voice_file_name(std::string_view voice_id) {
    return std::string(voice_id) + std::string(kVoiceSuffix);
}

std::string piper_voice_config_file_name(std::string_view voice_id) {
    return piper_voice_file_name(voice_id) + ".json";
}

std::optional<std::string> whisper_model_id_from_file_name(std::string_view name) {
    if (!name.starts_with(kModelPrefix) || !name.ends_with(kModelSuffix))
        return std::nullopt;
    // Both strips loop, so "ggml-ggml-base.bin.bin" gives "base", and "ggml-.bin" gives an empty
    // id.
    return std::string(strip_trailing(strip_leading(name, kModelPrefix), kModelSuffix));
}

std::optional<std::string> piper_voice_id_from_file_name(std::string_view name) {
    if (!name.ends_with(kVoiceSuffix))
        return std::nullopt;
    // "a.onnx.onnx" gives "a", while "a.onnx.json" gives none because it does not end with
    // ".onnx".
    return std::string(strip_trailing(name, kVoiceSuffix));
}

}  // namespace veltrin
