/*
 * Reads the configuration file as text and, when it can, as a TOML table, and writes owner-only
 * copies of old text beside it. A missing file gives neither; text that is not UTF-8, fails
 * toml_nesting_allowed or fails to parse keeps its text without a table.
 */
#include "setup_config/config_document.h"

#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/file_system.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/text.h"
#include "common/timestamps.h"
#include "setup_config/toml_nesting.h"

namespace veltrin {

namespace {

std::optional<toml::table> parse_document(std::string_view text) {
    // Any refusal becomes none, so a caller tells unparsable text from a missing file by whether
    // text is set.
    if (!is_valid_utf8(text) || !toml_nesting_allowed(text))
        return std::nullopt;
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The file's text, or none when there is no file; any other read failure is thrown.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path) {
    try {
        return read_whole_file(path);
    } catch (const OsError& error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
}

}  // namespace

ExistingDocument load_existing_document(const std::filesystem::path& path) {
    ExistingDocument document;
    document.text = read_file_if_present(path);
    if (document.text)
        document.table = parse_document(*document.text);
    return document;
}

toml::table& ensure_table(std::optional<toml::table>& document) {
    if (!document)
        document.emplace();
    return *document;
}

std::filesystem::path keep_aside(const std::filesystem::path& path, std::string_view text,
                                 const timespec& moment) {
    const std::string base = path.string() + ".bak-" + compact_utc(moment);
    std::filesystem::path copy = base;
    // Names are tried as "<base>", "<base>-1", "<base>-2" and so on, taking the first that does
    // not exist.
    for (int n = 1; entry_exists(copy); ++n)
        copy = base + "-" + std::to_string(n);
    write_file_atomically(copy, text, 0600);
    return copy;
}

}  // namespace veltrin
