#include "core_control/build_tool.h"

// The build settings (see CMakeLists.txt) name the tool and the variables it reads its three
// output settings from.
#ifndef VELTRIN_BUILD_TOOL
#error "VELTRIN_BUILD_TOOL is set by the build"
#endif

namespace veltrin {

std::string build_tool_program() {
    return VELTRIN_BUILD_TOOL;
}

SpawnRequest build_tool_request(const std::string& profile,
                                const std::filesystem::path& working_directory) {
    SpawnRequest request;
    request.program = build_tool_program();
    request.search_path = true;
    request.arguments = {"build"};
    if (profile != "debug")
        request.arguments.push_back("--release");
    request.working_directory = working_directory;
    request.output = ChildStream::pipe;
    request.error = ChildStream::pipe;
    // Exit ends the tool with everything it started, and so does the launcher's death.
    request.own_process_group = true;
    request.end_with_launcher = true;
    request.extra_environment = {
        {VELTRIN_BUILD_PROGRESS_WHEN_VARIABLE, "always"},
        {VELTRIN_BUILD_PROGRESS_WIDTH_VARIABLE, "60"},
        {VELTRIN_BUILD_COLOR_VARIABLE, "never"},
    };
    return request;
}

}  // namespace veltrin
