// Stand-in for the Veltrin updater, embedded by the launcher in place of the real one. Started by
// a launcher that is about to exit, it waits for it to end, puts the staged executable in its
// place, starts it, and removes the staging folder.

#include <iostream>
#include <span>

#include "arguments.h"
#include "launch_detached.h"
#include "replace_executable.h"
#include "staging_cleanup.h"
#include "wait_for_exit.h"

namespace {

constexpr int kUsageStatus = 64;
constexpr int kFailureStatus = 1;

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrin::updater_standin;

    const auto parsed = parse_arguments(std::span<const char* const>(argv + 1, argc - 1));
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "veltrin-updater: " << *error << "\n" << kUsage << "\n";
        return kUsageStatus;
    }
    const auto& args = std::get<UpdaterArguments>(parsed);

    wait_for_exit(args.pid);

    if (const auto error = replace_executable(args.old_path, args.new_path)) {
        std::cerr << "veltrin-updater: " << *error << "\n";
        return kFailureStatus;
    }
    if (const auto error = launch_detached(args.launch_path)) {
        std::cerr << "veltrin-updater: " << *error << "\n";
    }
    remove_staging_folder(args.cleanup_path, args.old_path);
    return 0;
}
