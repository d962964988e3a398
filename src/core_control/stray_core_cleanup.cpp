#include "core_control/stray_core_cleanup.h"

#include "platform/child_process.h"

namespace veltrin {

std::string extended_regex_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string stray_core_pattern(const std::filesystem::path& program,
                               const std::filesystem::path& config) {
    return "^" + extended_regex_escape(program.string()) + " start --config " +
           extended_regex_escape(config.string()) + "$";
}

void end_stray_cores(const std::filesystem::path& program, const std::filesystem::path& config) {
    SpawnRequest request;
    request.program = "pkill";
    request.search_path = true;
    request.arguments = {"-f", stray_core_pattern(program, config)};
    request.input = ChildStream::discard;
    request.output = ChildStream::discard;
    request.error = ChildStream::discard;
    try {
        run_to_completion(request);
    } catch (const std::exception&) {
        // No pkill, or it could not be waited for: there is nothing left to try.
    }
}

}  // namespace veltrin
