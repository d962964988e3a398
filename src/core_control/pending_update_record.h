#pragma once
// The pending-update file that the agent core writes when it has staged a new launcher.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace veltrin {

enum class LauncherPendingUpdateKind {
    binary_swap,  // the staged file is a launcher executable for the updater to put in place
    installer,    // an installer package; this platform has nothing to hand it to
};

struct LauncherPendingUpdate {
    std::string tag;                    // only shown in log lines
    std::filesystem::path staged_path;  // also read from `launcher_path`, never from both
    LauncherPendingUpdateKind kind = LauncherPendingUpdateKind::binary_swap;
    bool armed = true;
    std::chrono::sys_seconds created_at;  // validated; nothing acts on it

    // An object with these keys in any order (unknown keys skipped), or an array of the five
    // values in the order above. `kind` may also be {"installer": null}. Throws json::Error.
    static LauncherPendingUpdate from_json(const json::Value& value);
};

// The whole text of the file as one record. Throws json::Error naming the fault with its line and
// column: a byte-order mark, a key given twice, both path keys, a missing key, a wrong type, an
// unknown kind or a created_at that is not an RFC 3339 date and time.
LauncherPendingUpdate read_pending_update(std::string_view text);

}  // namespace veltrin
