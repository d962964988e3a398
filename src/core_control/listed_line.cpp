#include "core_control/listed_line.h"

#include "common/utf8_check.h"

namespace veltrin {

bool is_listed_shortened(std::string_view message) {
    return message.size() > kMaxListedLineBytes;
}

void assign_listed_line(std::string& out, std::string_view message, WholeLine whole_line) {
    if (!is_listed_shortened(message)) {
        out.assign(message);
        return;
    }
    // A cut inside a character leaves an incomplete last sequence, which is where the valid
    // prefix ends: the kept part is whole characters.
    const std::string_view kept =
        message.substr(0, valid_utf8_length(message.substr(0, kMaxListedLineBytes)));
    out.assign(kept);
    out += " \u2026 [";
    const size_t left_out = message.size() - kept.size();
    out += std::to_string(left_out);
    out += left_out == 1 ? " more byte" : " more bytes";
    out += whole_line == WholeLine::in_output_log ? " in launcher_output.log]" : " not kept]";
}

}  // namespace veltrin
