#pragma once
// The desktop's own folder picker: the desktop portal's file chooser over D-Bus when a portal
// answers, else the zenity dialog, else the kdialog one.

#include <filesystem>
#include <optional>

namespace veltrin {

// Shows a picker for one folder, opening in `start_folder` (made absolute), with no title, no
// filters and no parent window, and blocks until it closes. The calling thread handles no other
// event meanwhile. Answers the chosen folder, or none when the user cancelled or no picker could
// be shown. A picker that answered ends the search, whatever the answer: the next one is tried
// only where the portal is missing, refuses the call or leaves without answering.
std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start_folder);

}  // namespace veltrin
