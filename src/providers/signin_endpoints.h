#pragma once
// Where the sign-ins send their requests and how long they wait. The page commands use the
// built-in values; a test program registers the same commands with loopback stand-ins.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "providers/token_file_defaults.h"

namespace veltrin {

struct ProviderEndpoints {
    std::optional<std::string> authorization_url;
    std::optional<std::string> token_url;
    std::optional<std::string> device_code_url;
};

struct SigninEndpoints {
    // By provider id; a provider not listed has no sign-in endpoints.
    std::map<std::string, ProviderEndpoints, std::less<>> providers;
    // The browser sign-in's callback listener on 127.0.0.1.
    uint16_t callback_port = 1455;
    // From the bind until the browser's request has been read.
    std::chrono::milliseconds callback_wait = std::chrono::seconds(300);
    // Each token and device-code request, from connecting to the last byte of the answer.
    std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
    // The machine identity behind the token file's key when HOSTNAME is not set.
    std::filesystem::path machine_id_file = kMachineIdFile;
    // The longest wait for the token file's lock while another program holds it.
    std::chrono::milliseconds token_lock_wait = kTokenLockWait;

    // The endpoints of that provider; all empty when it is not listed.
    ProviderEndpoints of(std::string_view provider_id) const;
};

// The endpoints of every built-in preset that has any, and the fixed port and waits.
SigninEndpoints builtin_signin_endpoints();

}  // namespace veltrin
