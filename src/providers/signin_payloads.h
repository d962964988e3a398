#pragma once
// The page's arguments and answers of the three sign-in commands.

#include <cstdint>
#include <string>

#include "common/json_format.h"
#include "common/json_value.h"

namespace veltrin {

struct SetupOAuthStartPayload {
    std::string provider_type;
    static SetupOAuthStartPayload from_json(const json::Value& value);
};

struct DeviceCodeStartPayload {
    std::string provider_type;
    static DeviceCodeStartPayload from_json(const json::Value& value);
};

struct DeviceCodePollPayload {
    std::string provider_type;
    std::string device_code;
    static DeviceCodePollPayload from_json(const json::Value& value);
};

struct SetupOAuthStartResult {
    bool opened = true;
    std::string auth_url;
    bool connected = true;
    ordered_json to_json() const;
};

struct DeviceCodeStartResult {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
    uint64_t interval = 5;
    ordered_json to_json() const;
};

// The token itself never goes to the page: `access_token` is always null.
struct DeviceCodePollResult {
    std::string status;  // "pending", "success" or "error"
    std::string message;
    ordered_json to_json() const;
};

}  // namespace veltrin
