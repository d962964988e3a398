// The voice folder's names on arbitrary bytes, taken as a model or voice id and as a folder
// entry. An id that is accepted gives file names that stay one entry inside the voice folder;
// names written for an id are recognised as that id where the id itself does not look like a
// file name; a recognised id is accepted whenever the entry's name is one; and the download
// locations keep an accepted id inside its own path segments.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/percent_encoding.h"
#include "providers/url.h"
#include "voice/voice_files.h"
#include "voice/voice_locations.h"

namespace {

namespace fs = std::filesystem;

const veltrin::VoiceLocations kLocations{"https://models.test/w/resolve/main/ggml-{id}.bin", "", "",
                                         "https://models.test/voices"};

void check_stays_in_folder(const std::string& name) {
    const fs::path folder = "/voice";
    const fs::path file = folder / name;
    if (file.parent_path() != folder || file.filename() != name || name == "." || name == "..")
        std::abort();
}

// The location's path segments, after the URL parser has resolved any dot segments.
std::vector<std::string> segments_of(const std::string& location) {
    veltrin::Url url;
    try {
        url = veltrin::parse_url(location);
    } catch (const veltrin::UrlError&) {
        std::abort();
    }
    if (url.host != "models.test" || url.query || url.fragment)
        std::abort();
    return url.path;
}

void check_locations(std::string_view id) {
    const auto model = segments_of(veltrin::whisper_model_url(kLocations, id));
    if (model.size() != 4 ||
        veltrin::percent_decode(model[3]) != "ggml-" + std::string(id) + ".bin")
        std::abort();
    if (!veltrin::voice_id_keeps_its_location(id))
        return;
    const auto voice = segments_of(veltrin::voice_id_to_hf_url(kLocations, id));
    // voices/resolve/main/language/locale/name/quality/file
    if (voice.size() != 8 || voice[0] != "voices" || voice[1] != "resolve" || voice[2] != "main")
        std::abort();
    const size_t dashes = static_cast<size_t>(std::count(id.begin(), id.end(), '-'));
    const std::string file = dashes >= 2 ? std::string(id) + ".onnx" : "en_US-libritts-high.onnx";
    if (veltrin::percent_decode(voice[7]) != file)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (veltrin::is_usable_component_id(text)) {
        const std::string model_file = veltrin::whisper_model_file_name(text);
        const std::string voice_file = veltrin::piper_voice_file_name(text);
        const std::string config_file = veltrin::piper_voice_config_file_name(text);
        check_stays_in_folder(model_file);
        check_stays_in_folder(voice_file);
        check_stays_in_folder(config_file);
        if (config_file != voice_file + ".json")
            std::abort();

        const auto model_id = veltrin::whisper_model_id_from_file_name(model_file);
        if (!model_id)
            std::abort();
        if (!text.starts_with("ggml-") && !text.ends_with(".bin") && *model_id != text)
            std::abort();
        const auto voice_id = veltrin::piper_voice_id_from_file_name(voice_file);
        if (!voice_id)
            std::abort();
        if (!text.ends_with(".onnx") && *voice_id != text)
            std::abort();
        // A settings file is not taken for a voice.
        if (veltrin::piper_voice_id_from_file_name(config_file))
            std::abort();
        check_locations(text);
    }

    // The text as an entry of the folder.
    if (const auto id = veltrin::whisper_model_id_from_file_name(text)) {
        if (text.find(*id) == std::string::npos ||
            (veltrin::is_usable_component_id(text) && !veltrin::is_usable_component_id(*id)))
            std::abort();
    }
    if (const auto id = veltrin::piper_voice_id_from_file_name(text)) {
        if (!text.starts_with(*id) ||
            (veltrin::is_usable_component_id(text) && !veltrin::is_usable_component_id(*id)))
            std::abort();
    }
    return 0;
}
