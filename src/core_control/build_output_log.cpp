#include "core_control/build_output_log.h"

#include "core_control/listed_line.h"
#include "core_control/output_log_file.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

void file_build_output_lines(Application& app, const std::filesystem::path& log_file,
                             std::vector<BuildOutputLine> lines) {
    if (lines.empty())
        return;
    const std::string stamp = local_time_of_day();
    std::vector<LogEntry> entries;
    entries.reserve(lines.size());
    std::string file_text;
    for (BuildOutputLine& line : lines) {
        LogEntry& entry =
            entries.emplace_back(LogEntry{stamp, std::move(line.level), std::move(line.message)});
        append_log_file_line_text(file_text, entry);
        // The file keeps the line whole; the list holds what it holds of agent core lines.
        if (is_listed_shortened(entry.message)) {
            std::string listed;
            assign_listed_line(listed, entry.message);
            entry.message = std::move(listed);
        }
    }
    add_log_entries(app.state().logs, std::move(entries));
    append_log_file_text(log_file, file_text);
}

void file_build_output_line(Application& app, const std::filesystem::path& log_file,
                            std::string level, std::string message) {
    std::vector<BuildOutputLine> lines;
    lines.push_back(BuildOutputLine{std::move(level), std::move(message)});
    file_build_output_lines(app, log_file, std::move(lines));
}

}  // namespace veltrin
