#pragma once
// Device-code sign-in (RFC 8628): the page shows the user code and polls; each poll asks the
// token endpoint once and stores the token when it comes.

#include <filesystem>
#include <string_view>

#include "providers/signin_endpoints.h"
#include "providers/signin_payloads.h"

namespace veltrin {

// Asks the device-code endpoint for a code. Throws SigninError.
DeviceCodeStartResult start_device_code_oauth(std::string_view provider_type,
                                              const SigninEndpoints& endpoints);

// One poll of the token endpoint; a token is stored in the token file beside `config_path`.
// Throws SigninError.
DeviceCodePollResult poll_device_code_oauth(std::string_view provider_type,
                                            std::string_view device_code,
                                            const std::filesystem::path& config_path,
                                            const SigninEndpoints& endpoints);

// The answer of a poll while the user has not yet authorized the device.
DeviceCodePollResult device_code_pending();

}  // namespace veltrin
