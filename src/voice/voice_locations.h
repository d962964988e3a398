#pragma once
// Where the voice components are downloaded from. The built-in values are build settings; the
// library takes them as parameters so tests can serve their own files.

#include <string>
#include <string_view>

namespace veltrin {

struct VoiceLocations {
    // A speech-to-text model's location, with "{id}" standing for the model id.
    std::string whisper_model_url_template;
    // The text-to-speech program's release archive and its expected SHA-256 (hexadecimal).
    std::string piper_release_archive_url;
    std::string piper_release_archive_digest;
    // The voices repository; voice locations continue with "/resolve/main/...".
    std::string piper_voices_base_url;

    // The values this build was configured with.
    static VoiceLocations built_in();
};

// The template with every "{id}" replaced by the model id, percent-encoded so that the id
// stays one path segment whatever it holds.
std::string whisper_model_url(const VoiceLocations& locations, std::string_view model_id);

// A voice id "locale-name-quality" as its location in the voices repository, for example
// "fr_FR-siwis-medium" as <base>/resolve/main/fr/fr_FR/siwis/medium/fr_FR-siwis-medium.onnx.
// An id of fewer than three parts gives the location of "en_US-libritts-high".
std::string voice_id_to_hf_url(const VoiceLocations& locations, std::string_view voice_id);

// Whether each part of the voice id that becomes a folder of its location (language, locale,
// name, quality) is a plain name: "." or ".." would be resolved away and lead somewhere else.
bool voice_id_keeps_its_location(std::string_view voice_id);

// Percent-encodes every byte outside the URL's unreserved characters.
std::string encode_path_segment(std::string_view text);

}  // namespace veltrin
