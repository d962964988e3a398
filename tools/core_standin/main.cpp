// Stand-in for the Veltrin agent core, embedded by the launcher in place of the real one. It
// answers the one command line the launcher uses and serves a small page; VELTRIN_STANDIN_SCRIPT
// lets tests make it print, misbehave and exit in controlled ways (see script.h).

#include <cstdlib>
#include <string>
#include <string_view>

#include "output.h"
#include "script.h"
#include "server.h"

namespace {

constexpr int kUsageStatus = 64;
constexpr int kBadScriptStatus = 65;

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrin::core_standin;

    if (argc != 4 || std::string_view(argv[1]) != "start" ||
        std::string_view(argv[2]) != "--config") {
        write_line(kStderr, "usage: veltrin start --config <path>");
        return kUsageStatus;
    }
    const std::string config_path = argv[3];

    const char* script = std::getenv("VELTRIN_STANDIN_SCRIPT");
    if (script != nullptr && *script != '\0') {
        auto parsed = parse_script(script);
        if (const auto* error = std::get_if<std::string>(&parsed)) {
            write_line(kStderr, "veltrin stand-in: " + *error);
            return kBadScriptStatus;
        }
        const ScriptOutcome outcome = run_script(std::get<std::vector<ScriptAction>>(parsed));
        if (!outcome.serve)
            return outcome.exit_status;
    }
    serve(config_path);
}
