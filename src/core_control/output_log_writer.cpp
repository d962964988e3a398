#include "core_control/output_log_writer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/text.h"
#include "common/timestamps.h"
#include "core_control/output_log_file.h"
#include "host/app_state.h"

namespace veltrin {

namespace {

// A stretch of appends the file did not take whole.
struct Loss {
    uint64_t missing_lines = 0;
    std::string failure;  // the first one of the stretch, which the list was told
    bool ends_in_cut_line = false;
};

struct Writers {
    // Held across each append: taking back a cut write must not cut another writer's lines, and
    // the note of missing lines must come before any line written after them.
    std::mutex lock;
    std::map<std::filesystem::path, Loss> losses;
};

Writers& writers() {
    static Writers instance;
    return instance;
}

// The file line that stands where lines are missing, in the file's own format so that its
// readers show it like any other line.
std::string missing_lines_note(const Loss& loss) {
    const std::string what = loss.missing_lines == 1
                                 ? std::string("1 line is missing here")
                                 : std::to_string(loss.missing_lines) + " lines are missing here";
    std::string line;
    append_log_file_line_text(line, local_time_of_day(), "warn",
                              what + ", as the output log could not be written: " + loss.failure);
    return line;
}

uint64_t line_count(std::string_view lines) {
    return static_cast<uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// The warning the list gets when the file stops taking lines.
std::string output_log_loss_warning(const std::filesystem::path& file, std::string_view failure) {
    return "The output log " + path_to_text(file) +
           " cannot be written, so output is shown here only until it can be written again: " +
           std::string(failure);
}

}  // namespace

size_t append_output_log_lines(LogList& logs, const std::filesystem::path& file,
                               std::string_view lines) {
    Writers& all = writers();
    std::lock_guard guard(all.lock);
    const auto found = all.losses.find(file);
    if (found == all.losses.end()) {
        const LogFileAppend append = append_log_file_text(file, lines);
        if (append.taken < lines.size()) {
            Loss& loss = all.losses[file];
            loss.missing_lines = line_count(lines.substr(append.taken));
            loss.failure = append.failure;
            loss.ends_in_cut_line = append.ends_in_cut_line;
            add_log_to_state(logs, "warn", output_log_loss_warning(file, append.failure));
        }
        return append.taken;
    }

    // The note goes in the same write as the lines, so nothing can come between them, and stays
    // only with a line after it: a disk that has room for the note alone would otherwise gain a
    // note for every batch printed while it is full.
    Loss& loss = found->second;
    std::string text = loss.ends_in_cut_line ? "\n" : "";
    if (loss.missing_lines > 0)
        text += missing_lines_note(loss);
    const size_t before_lines = text.size();
    text += lines;
    const LogFileAppend append = append_log_file_text(file, text, before_lines);
    if (append.taken < before_lines) {
        loss.missing_lines += line_count(lines);
        loss.ends_in_cut_line = loss.ends_in_cut_line || append.ends_in_cut_line;
        return 0;
    }
    const size_t taken = append.taken - before_lines;
    if (taken == lines.size()) {
        all.losses.erase(found);
        return taken;
    }
    // The file took the note and then stopped again: the stretch goes on, and a later note counts
    // only what is missing after this one.
    loss.missing_lines = line_count(lines.substr(taken));
    loss.ends_in_cut_line = append.ends_in_cut_line;
    return taken;
}

void note_output_log_failure_told(const std::filesystem::path& file, std::string failure) {
    Writers& all = writers();
    std::lock_guard guard(all.lock);
    Loss& loss = all.losses[file];
    if (loss.failure.empty())
        loss.failure = std::move(failure);
}

}  // namespace veltrin
