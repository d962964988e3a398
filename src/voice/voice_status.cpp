/*
 * Reports from the folder on disk whether each speech program is installed and which model or
 * voice sits beside it. A component counts as installed when its program file is in the voice
 * folder. Only then is the folder listed, and the smallest name that the component's matcher
 * accepts gives the model or voice id.
 */
#include "voice/voice_status.h"

#include <functional>
#include <system_error>

#include "common/file_system.h"
#include "common/paths.h"
#include "common/text.h"
#include "voice/voice_files.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

using NameMatcher = std::function<std::optional<std::string>(std::string_view)>;

// The smallest matching name, so that the answer does not depend on the listing order when the
// folder holds several models or voices.
std::optional<std::string> first_matching_entry(const fs::path& dir, const NameMatcher& match) {
    std::error_code error;
    // An unreadable or missing folder gives no name, but the caller has already found the program
    // there.
    fs::directory_iterator it(dir, error);
    if (error)
        return std::nullopt;
    std::optional<std::string> best_name;
    std::optional<std::string> best_id;
    // An error while advancing stops the listing and keeps the best match found so far.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = lossy_utf8(it->path().filename().native());
        std::optional<std::string> id = match(name);
        // std::string comparison is by bytes, so "ggml-base.bin" is chosen before "ggml-small.bin"
        // whatever order the directory gives.
        if (id && (!best_name || name < *best_name)) {
            best_name = name;
            best_id = std::move(id);
        }
    }
    return best_id;
}

VoiceComponent check_component(std::string_view program, const NameMatcher& match) {
    const std::optional<fs::path> dir = get_voice_dir();
    // With no voice folder or no program, the answer is "not installed" with no name, and nothing
    // is listed.
    if (!dir || !path_exists(*dir / program))
        return {};
    return {true, first_matching_entry(*dir, match)};
}

}  // namespace

ordered_json VoiceStatus::to_json() const {
    ordered_json out = ordered_json::object();
    out["whisper_installed"] = whisper_installed;
    out["piper_installed"] = piper_installed;
    // A component with no model or voice is sent as JSON null rather than as an empty string.
    out["whisper_model"] = whisper_model ? ordered_json(json_text(*whisper_model)) : nullptr;
    out["piper_voice"] = piper_voice ? ordered_json(json_text(*piper_voice)) : nullptr;
    return out;
}

VoiceComponent check_whisper_installed() {
    return check_component(kWhisperProgramName, whisper_model_id_from_file_name);
}

VoiceComponent check_piper_installed() {
    return check_component(kPiperProgramName, piper_voice_id_from_file_name);
}

VoiceStatus check_voice_status() {
    const VoiceComponent whisper = check_whisper_installed();
    const VoiceComponent piper = check_piper_installed();
    // The struct's field order puts both flags before both names.
    return {whisper.installed, piper.installed, whisper.name, piper.name};
}

}  // namespace veltrin
