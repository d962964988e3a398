#pragma once

#include "providers/signin_endpoints.h"

namespace veltrin {

class CommandTable;

// start_setup_oauth, start_device_code_oauth and poll_device_code_oauth with the built-in
// endpoints.
void register_signin_commands(CommandTable& table);
// The same commands against other endpoints (loopback stand-ins in tests).
void register_signin_commands(CommandTable& table, SigninEndpoints endpoints);

}  // namespace veltrin
