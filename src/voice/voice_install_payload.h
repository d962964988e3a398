#pragma once

#include <string>

#include "common/json_value.h"

namespace veltrin {

// What the page asks `install_voice` to install. All four fields are required; unknown keys
// are ignored.
struct VoiceInstallPayload {
    bool install_whisper = false;
    std::string whisper_model;  // empty means "base"
    bool install_piper = false;
    std::string piper_voice;  // empty means no voice

    static VoiceInstallPayload from_json(const json::Value& value);
};

}  // namespace veltrin
