#pragma once
// Temporary files of a replacement (see atomic_file.h) that a crash or a kill left behind. Their
// names follow one pattern, ".<file>.tmp-<writer pid>-XXXXXX", so a later write to the same folder
// can tell which ones are strays: those whose writer process is gone, and those old enough that no
// write can still be going on (files named without a pid by earlier versions included).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// No replacement takes anywhere near this long.
inline constexpr std::chrono::minutes kStaleTempFileAge{10};

// The mkostemp template for a temporary file that replaces `target`, written by this process.
std::string temp_file_template(const std::filesystem::path& target);

struct TempFileName {
    std::optional<pid_t> writer;  // none for a name without a pid
};

// Whether `name` is one of our temporary file names, and which process wrote it.
std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Removes the stray temporary files in `folder`: regular files of our pattern whose writer is no
// longer running, or that were last changed before `kStaleTempFileAge`. A file that this process
// or another running one may be writing now is left alone. Failures are ignored.
void remove_stray_temp_files(const std::filesystem::path& folder);

}  // namespace veltrin
