#pragma once
// The configuration file as a whole TOML document, for the writer: every key the agent core keeps
// there is carried through a save, whether the launcher knows it or not.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace veltrin {

struct ExistingDocument {
    std::optional<std::string> text;   // none: there is no file
    std::optional<toml::table> table;  // none: no file, or text that is not UTF-8 TOML
};

// Reads the file whole. A missing file (a dangling link included) gives no text; a file that
// exists but cannot be read throws OsError.
ExistingDocument load_existing_document(const std::filesystem::path& path);

// The document's root table; an empty one when there is no document.
toml::table& ensure_table(std::optional<toml::table>& document);

// Copies text that could not be read as a document, or whose values a save replaces by ones of
// another type or drops with the entry that held them, to "<file>.bak-<UTC time>" beside the file,
// readable by its owner only, so the replacement loses none of it. Never replaces an earlier copy.
// Answers the copy's path; throws OsError.
std::filesystem::path keep_aside(const std::filesystem::path& path, std::string_view text,
                                 const timespec& moment);

}  // namespace veltrin
