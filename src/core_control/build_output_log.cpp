#include "core_control/build_output_log.h"

#include "core_control/output_log_file.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

void file_build_output_line(Application& app, const std::filesystem::path& log_file,
                            std::string level, std::string message) {
    LogEntry entry{local_time_of_day(), std::move(level), std::move(message)};
    add_log_entry(app.state().logs, entry);
    append_log_file_line(log_file, entry);
}

}  // namespace veltrin
