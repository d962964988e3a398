#include "core_control/running_build_tools.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "common/thread_name.h"
#include "platform/child_process.h"

namespace veltrin {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ChildProcess>> tools;
};

Registry& registry() {
    // Never destroyed: build threads may still use it while the process ends.
    static Registry* const instance = std::make_unique<Registry>().release();
    return *instance;
}

// How long a watch on what a finished build left running waits before it looks at the whole
// group again; the look also finds a process that joined the group from elsewhere.
constexpr auto kLeftoverLookAgain = std::chrono::seconds(60);

// Gives up the group of a finished tool whose group holds nothing but its guard.
void forget_build_tool(const std::shared_ptr<ChildProcess>& tool) {
    Registry& r = registry();
    // Under the lock, so that no kill of the group can come after its id is given up.
    std::lock_guard guard(r.mutex);
    if (tool->group_has_others())
        return;  // something joined just now: Exit ends it
    tool->end_group();
    std::erase(r.tools, tool);
}

}  // namespace

void track_build_tool(std::shared_ptr<ChildProcess> tool) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.tools.push_back(std::move(tool));
}

void reap_build_tool(const std::shared_ptr<ChildProcess>& tool) {
    Registry& r = registry();
    // Under the lock, so that no kill of the group can come after its id is given up. The tool
    // has ended already: the wait returns at once.
    std::lock_guard guard(r.mutex);
    try {
        tool->wait();
    } catch (const OsError&) {
    }
    // Something the tool left running in the background stays in the group, which its guard
    // keeps for Exit to end; an empty group is given up now, so finished builds pile up nothing.
    if (!tool->group_has_others()) {
        tool->end_group();
        std::erase(r.tools, tool);
        return;
    }
    // The group is given up as soon as what was left in it has ended by itself. Without a thread
    // to watch it, it stays until Exit.
    try {
        std::thread([tool] {
            name_this_thread("veltrin-leftover");
            while (!tool->wait_until_group_has_only_its_guard(kLeftoverLookAgain)) {
            }
            forget_build_tool(tool);
        }).detach();
    } catch (const std::system_error&) {
    }
}

void end_build_tools() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    for (const std::shared_ptr<ChildProcess>& tool : r.tools) {
        try {
            tool->kill();
        } catch (const OsError&) {
        }
    }
}

}  // namespace veltrin
