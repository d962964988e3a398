#pragma once
// Whether the local speech programs are installed, read afresh from the voice folder on every
// call. Nothing here writes.

#include <filesystem>
#include <optional>
#include <string>

#include "common/json_format.h"

namespace veltrin {

struct VoiceStatus {
    bool whisper_installed = false;
    bool piper_installed = false;
    std::optional<std::string> whisper_model;
    std::optional<std::string> piper_voice;

    ordered_json to_json() const;
};

// An installed program and the model or voice found beside it.
struct VoiceComponent {
    bool installed = false;
    std::optional<std::string> name;
};

// `whisper` exists in the folder (links followed); only then the first "ggml-*.bin" model.
VoiceComponent check_whisper_installed();
// `piper` exists in the folder (links followed); only then the first "*.onnx" voice.
VoiceComponent check_piper_installed();

// Both detectors, speech-to-text first.
VoiceStatus check_voice_status();

}  // namespace veltrin
