/*
 * Reads the page's arguments for the three sign-in commands from JSON and writes their answers
 * back as ordered JSON. Each record has its own from_json or to_json, and the answers' keys are
 * always written in a fixed order.
 */
#include "providers/signin_payloads.h"

#include "common/json_record.h"

namespace veltrin {

SetupOAuthStartPayload SetupOAuthStartPayload::from_json(const json::Value& value) {
    SetupOAuthStartPayload payload;
    json::read_record(value, "SetupOAuthStartPayload",
                      {json::required("provider_type", payload.provider_type)});
    return payload;
}

DeviceCodeStartPayload DeviceCodeStartPayload::from_json(const json::Value& value) {
    DeviceCodeStartPayload payload;
    // provider_type is the only key this command reads; the record name is passed to read_record
    // together with it.
    json::read_record(value, "DeviceCodeStartPayload",
                      {json::required("provider_type", payload.provider_type)});
    return payload;
}

DeviceCodePollPayload DeviceCodePollPayload::from_json(const json::Value& value) {
    DeviceCodePollPayload payload;
    json::read_record(value, "DeviceCodePollPayload",
                      {json::required("provider_type", payload.provider_type),
                       json::required("device_code", payload.device_code)});
    return payload;
}

ordered_json SetupOAuthStartResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["opened"] = opened;
    out["auth_url"] = json_text(auth_url);
    out["connected"] = connected;
    return out;
}

ordered_json DeviceCodeStartResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["user_code"] = json_text(user_code);
    out["verification_uri"] = json_text(verification_uri);
    out["device_code"] = json_text(device_code);
    // interval is written as the stored number, which is 5 unless the command set another.
    out["interval"] = interval;
    return out;
}

ordered_json DeviceCodePollResult::to_json() const {
    ordered_json out = ordered_json::object();
    out["status"] = status;
    // The key is always present and always null, whatever the poll found, so the page never
    // receives a token.
    out["access_token"] = nullptr;
    out["message"] = json_text(message);
    return out;
}

}  // namespace veltrin
