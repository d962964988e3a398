#include "setup_config/setup_payload.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "common/json_record.h"

namespace veltrin {

namespace {

// The same object with its members stably sorted by key (repeated keys keep their order), each
// key still carrying its position in the text.
json::Value with_members_by_key(const json::Value& value) {
    const json::Object* members = value.object();
    if (members == nullptr)
        return value;
    std::vector<size_t> order(members->size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [members](size_t a, size_t b) {
        return (*members)[a].first < (*members)[b].first;
    });
    json::Object sorted;
    sorted.reserve(members->size());
    const auto& key_ends = value.key_ends();
    std::vector<std::optional<json::Position>> sorted_key_ends;
    for (size_t index : order) {
        sorted.push_back((*members)[index]);
        sorted_key_ends.push_back(index < key_ends.size() ? key_ends[index] : std::nullopt);
    }
    json::Value result(std::move(sorted), value.end());
    result.key_ends() = std::move(sorted_key_ends);
    return result;
}

}  // namespace

SetupConfigPayload SetupConfigPayload::from_json(const json::Value& value) {
    SetupConfigPayload p;
    json::read_record(with_members_by_key(value), "SetupConfigPayload",
                      {
                          json::required("provider_type", p.provider_type),
                          json::required("model", p.model),
                          json::required("auth_mode", p.auth_mode),
                          json::required("api_key", p.api_key),
                          json::required("workspace_path", p.workspace_path),
                          json::required("password_enabled", p.password_enabled),
                          json::required("password", p.password),
                          json::optional("stt_mode", p.stt_mode),
                          json::optional("stt_whisper_model", p.stt_whisper_model),
                          json::optional("tts_mode", p.tts_mode),
                          json::optional("tts_piper_language", p.tts_piper_language),
                          json::optional("tts_piper_voice", p.tts_piper_voice),
                          json::optional("discord_enabled", p.discord_enabled),
                          json::optional("discord_token", p.discord_token),
                          json::optional("discord_allowed_users", p.discord_allowed_users),
                      });
    return p;
}

}  // namespace veltrin
