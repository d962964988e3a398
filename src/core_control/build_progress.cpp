#include "core_control/build_progress.h"

namespace veltrin {

ordered_json BuildProgress::to_json() const {
    ordered_json out = ordered_json::object();
    out["compiling"] = compiling;
    out["current_component"] = current_component;
    out["warnings"] = warnings;
    out["errors"] = errors;
    out["finished"] = finished;
    out["success"] = success;
    out["profile"] = profile;
    return out;
}

bool is_unfinished_build_progress(std::string_view payload) {
    // Inside a JSON string every quote is escaped, so this text can only be the field itself.
    return payload.find(R"("finished":false,)") != std::string_view::npos;
}

}  // namespace veltrin
