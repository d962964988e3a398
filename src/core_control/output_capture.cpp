#include "core_control/output_capture.h"

#include "common/text.h"
#include "core_control/output_log_file.h"
#include "host/app_state.h"
#include "host/application.h"
#include "platform/line_reader.h"

namespace veltrin {

namespace {

bool contains_any(std::string_view line, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (line.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

std::string level_of_output_line(std::string_view line) {
    if (contains_any(line, {"ERROR", "error", "Error"}))
        return "error";
    if (contains_any(line, {"WARN", "warn", "Warning"}))
        return "warn";
    return "info";
}

void capture_output_line(Application& app, const std::filesystem::path& log_file,
                         std::string_view raw_line) {
    std::string message = trim(lossy_utf8(raw_line));
    if (message.empty())
        return;
    // One clock reading for all three sinks, so the page can match the event with the list entry
    // and the file line when it removes duplicates.
    LogEntry entry{local_time_of_day(), level_of_output_line(message), std::move(message)};
    append_log_file_line(log_file, entry);  // a lost file line is not worth stopping for
    add_log_entry(app.state().logs, entry);
    app.emit("log-line", entry.to_json());
}

void read_output_to_file(UniqueFd stream, Application& app, std::filesystem::path log_file) {
    LineReader reader(stream.get());
    while (auto line = reader.next_line())
        capture_output_line(app, log_file, *line);
}

}  // namespace veltrin
