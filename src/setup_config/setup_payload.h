#pragma once
// The setup wizard's choices as the page sends them to be saved. Read as sent: no trimming,
// casing or checks of the values here; the configuration writer judges them.

#include <string>

#include "common/json_value.h"

namespace veltrin {

struct SetupConfigPayload {
    std::string provider_type;
    std::string model;
    std::string auth_mode;
    std::string api_key;
    std::string workspace_path;
    bool password_enabled = false;
    std::string password;
    std::string stt_mode;
    std::string stt_whisper_model;
    std::string tts_mode;
    std::string tts_piper_language;
    std::string tts_piper_voice;
    bool discord_enabled = false;
    std::string discord_token;
    std::string discord_allowed_users;

    // Checks the members in the byte order of their keys, whatever order the page sent them in,
    // so the fault named first does not depend on how the page built its object.
    static SetupConfigPayload from_json(const json::Value& value);
};

}  // namespace veltrin
