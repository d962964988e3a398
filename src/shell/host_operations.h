#pragma once
// The host operations the injected host object offers besides the launcher's commands: event
// subscriptions and the window facility. Each is checked against the permission set first.

#include <string_view>

#include "common/json_value.h"
#include "host/command_table.h"
#include "shell/permissions.h"

namespace veltrin {

class WebViewWindow;

// Runs one operation for the page of window "main"; `local_page` says whether that page is one of
// the launcher's own. Refused operations answer "<operation> not allowed" and change nothing.
CommandReply run_host_operation(const PermissionSet& permissions, WebViewWindow& window,
                                bool local_page, std::string_view operation,
                                const json::Value& args);

}  // namespace veltrin
