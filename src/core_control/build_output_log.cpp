/*
 * Files a batch of build lines in two places under one time stamp. All the file text is built
 * first, with each line's end offset, and appended in one call. Shortened entries are then
 * rewritten, and the entries are added to the log list in one call.
 */
#include "core_control/build_output_log.h"

#include "core_control/listed_line.h"
#include "core_control/output_log_file.h"
#include "core_control/output_log_writer.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

void file_build_output_lines(Application& app, const std::filesystem::path& log_file,
                             std::vector<BuildOutputLine> lines) {
    // An empty batch returns before the clock is read or the file is touched.
    if (lines.empty())
        return;
    const std::string stamp = local_time_of_day();
    std::vector<LogEntry> entries;
    entries.reserve(lines.size());
    std::string file_text;
    std::vector<size_t> file_line_ends;
    file_line_ends.reserve(lines.size());
    for (BuildOutputLine& line : lines) {
        const LogEntry& entry =
            entries.emplace_back(LogEntry{stamp, std::move(line.level), std::move(line.message)});
        append_log_file_line_text(file_text, entry);
        // Ends are cumulative: lines of 10, 20 and 5 bytes give 10, 30 and 35, and each is
        // compared below with the byte count that the append answers.
        file_line_ends.push_back(file_text.size());
    }
    // The file first: the note of a shortened entry says whether the file took the line whole.
    const size_t written = append_output_log_lines(app.state().logs, log_file, file_text);
    for (size_t i = 0; i < entries.size(); ++i) {
        LogEntry& entry = entries[i];
        // Only entries that is_listed_shortened accepts are rewritten; the rest keep their
        // message.
        if (!is_listed_shortened(entry.message))
            continue;
        std::string listed;
        assign_listed_line(listed, entry.message, whole_line_within(file_line_ends[i], written));
        entry.message = std::move(listed);
    }
    add_log_entries(app.state().logs, std::move(entries));
}

void file_build_output_line(Application& app, const std::filesystem::path& log_file,
                            std::string level, std::string message) {
    std::vector<BuildOutputLine> lines;
    lines.push_back(BuildOutputLine{std::move(level), std::move(message)});
    file_build_output_lines(app, log_file, std::move(lines));
}

}  // namespace veltrin
