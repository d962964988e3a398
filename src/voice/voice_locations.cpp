/*
 * Turns model and voice ids into download locations. Voice ids are cut into at most three
 * dash-separated parts, and those parts become the folders of the voice's location. Every piece
 * taken from an id is percent-encoded so that it stays within one path segment.
 * voice_id_keeps_its_location applies the same cut to refuse ids whose folders would be "." or
 * "..".
 */
#include "voice/voice_locations.h"

#include <vector>

namespace veltrin {

namespace {

constexpr std::string_view kFallbackVoicePath =
    "/resolve/main/en/en_US/libritts/high/en_US-libritts-high.onnx";

// At most three parts; the last keeps any further "-".
std::vector<std::string_view> split_voice_id(std::string_view id) {
    std::vector<std::string_view> parts;
    // Cuts at most twice, so the third part keeps any further dashes: "en_US-lessac-x-low" gives
    // "en_US", "lessac", "x-low", and "plain" gives the single part "plain".
    while (parts.size() < 2) {
        const size_t dash = id.find('-');
        if (dash == std::string_view::npos)
            break;
        parts.push_back(id.substr(0, dash));
        id.remove_prefix(dash + 1);
    }
    parts.push_back(id);
    return parts;
}

bool is_dot_segment(std::string_view segment) {
    return segment == "." || segment == "..";
}

}  // namespace

bool voice_id_keeps_its_location(std::string_view voice_id) {
    const std::vector<std::string_view> parts = split_voice_id(voice_id);
    // With fewer than three parts, voice_id_to_hf_url takes the fallback location and no folder
    // comes from the id, so there is nothing to check.
    if (parts.size() < 3)
        return true;
    // The language is the locale up to its first '_', or the whole locale if it has none, just as
    // voice_id_to_hf_url derives it.
    const std::string_view language = parts[0].substr(0, parts[0].find('_'));
    return !is_dot_segment(language) && !is_dot_segment(parts[0]) && !is_dot_segment(parts[1]) &&
           !is_dot_segment(parts[2]);
}

std::string encode_path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high and the low four bits each become one hex digit: a space (0x20) gives
            // "%20".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string whisper_model_url(const VoiceLocations& locations, std::string_view model_id) {
    constexpr std::string_view kPlaceholder = "{id}";
    const std::string encoded = encode_path_segment(model_id);
    std::string url;
    std::string_view rest = locations.whisper_model_url_template;
    // Each search runs on what remains after the last placeholder, and the id goes into `url`, so
    // a "{id}" inside the id is never expanded again. A template without a placeholder comes back
    // unchanged.
    for (size_t at = rest.find(kPlaceholder); at != std::string_view::npos;
         at = rest.find(kPlaceholder)) {
        url.append(rest.substr(0, at));
        url.append(encoded);
        rest.remove_prefix(at + kPlaceholder.size());
    }
    url.append(rest);
    return url;
}

std::string voice_id_to_hf_url(const VoiceLocations& locations, std::string_view voice_id) {
    const std::vector<std::string_view> parts = split_voice_id(voice_id);
    if (parts.size() < 3)
        return locations.piper_voices_base_url + std::string(kFallbackVoicePath);
    const std::string_view locale = parts[0];
    const std::string_view language = locale.substr(0, locale.find('_'));
    std::string url = locations.piper_voices_base_url + "/resolve/main/";
    // For "fr_FR-siwis-medium" the folders are "fr/fr_FR/siwis/medium/".
    for (const std::string_view segment : {language, locale, parts[1], parts[2]})
        url += encode_path_segment(segment) + "/";
    url += encode_path_segment(voice_id) + ".onnx";
    return url;
}

}  // namespace veltrin
