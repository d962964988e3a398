#pragma once
// Temporary files of a replacement (see atomic_file.h) that a crash or a kill left behind. Their
// names follow one pattern, ".<file>.tmp-<writer pid>-XXXXXX", so a later write of the same file
// can tell which ones are strays: those whose writer process is gone, and those old enough that no
// write can still be going on (names without a pid included). Only the
// names derived from the file being written count: the folder may be someone else's (the target
// of a linked file), and a name of that shape for another file is not ours to remove.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// No replacement takes anywhere near this long.
inline constexpr std::chrono::minutes kStaleTempFileAge{10};

// Whether `text` is what mkostemp or mkdtemp put in place of a template's XXXXXX: six letters or
// digits.
bool is_random_part(std::string_view text);

// The mkostemp template for a temporary file that replaces `target`, written by this process.
std::string temp_file_template(const std::filesystem::path& target);

struct TempFileName {
    std::optional<pid_t> writer;  // none for a name without a pid
};

// Whether `name` is one of our temporary file names for a file named `target_name` (a bare file
// name, no folder), and which process wrote it.
std::optional<TempFileName> parse_temp_file_name(std::string_view name,
                                                 std::string_view target_name);

// Whether `name` is one of our temporary file names for any file, where every entry of the folder
// is ours and a name alone must say which file it was made for.
std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Whether a temporary entry named `temp`, whose lstat answer is `info`, is a stray: its writer is
// another process that is no longer running, or it was last changed kStaleTempFileAge ago.
bool is_stray_temp_entry(const TempFileName& temp, const struct stat& info);

// Removes the stray temporary files of `target` from the folder that holds it: regular files
// named after `target` by our pattern whose writer is no longer running, or that were last
// changed before `kStaleTempFileAge`. A file that this process or another running one may be
// writing now is left alone, and so is every other name. Failures are ignored.
void remove_stray_temp_files_of(const std::filesystem::path& target);

}  // namespace veltrin
