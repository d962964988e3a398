#pragma once
// The tray icon's private folder: made with mode 0700 in the user's runtime folder, or in the
// system's temporary folder when there is no usable runtime folder (a name of one that does not
// exist is common in containers and under su).
//
// Its name, "veltrin-tray-<pid>-<start time>-XXXXXX", says which process made it: the pid and that
// process's start time, which together name one process (a pid alone is handed out again). A
// launcher that could not remove its folder (killed outright) leaves one that a later start tells
// from a live launcher's by its name alone, from the moment the folder exists: there is no moment
// in which a folder still being made looks abandoned.
//
// Folders named "veltrin-tray-XXXXXX" come from launchers older than that name: they say nothing
// of their maker, so one counts as abandoned only once it is old and no other launcher runs.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrin {

// The process that made a tray icon folder, from the folder's name.
struct TrayIconFolderMaker {
    pid_t pid = 0;
    uint64_t start_time = 0;  // clock ticks after boot, as the process table gives it
};

struct TrayIconFolderName {
    std::optional<TrayIconFolderMaker> maker;  // none for a name of the older kind
};

// Whether `name` (a bare name) is a tray icon folder's name, and who made the folder.
std::optional<TrayIconFolderName> parse_tray_icon_folder_name(std::string_view name);

// Neither the runtime nor the temporary folder can hold the tray icon: the launcher then runs
// without one.
class TrayIconUnwritable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Makes a tray icon folder, lets `fill` write into it, and answers its path. A folder that cannot
// be made, or whose `fill` throws, is removed with what it holds and the temporary folder is tried
// next; when that fails too, TrayIconUnwritable says why for both. Throws std::runtime_error once
// this process has removed its folders for good (below). The first time the icon goes to the
// temporary folder, the log says where and why.
std::string make_tray_icon_folder(const std::function<void(const std::string& folder)>& fill);

// Removes every tray icon folder this process made and still has, and makes none after: for an
// ending that runs no destructor (a lost display, a failed start). A folder being made meanwhile
// is waited for. Any thread.
void remove_tray_icon_folders_for_good();

// A folder of the older kind counts as abandoned after this long without a change, when no other
// launcher runs: a launcher makes and fills its folder within moments of its start.
inline constexpr std::chrono::minutes kOlderTrayIconFolderAge{10};

// How many tray icon folders one sweep of one place looks at, at most.
inline constexpr size_t kMaxLookedAtTrayIconFolders = 256;

// Removes the tray icon folders that launchers no longer running left in the runtime and temporary
// folders, and logs how many went. Only folders of this user, not links, holding nothing but icon
// files are touched; a folder whose maker runs, or that cannot be looked at, stays. Bounded: the
// rest of the folders past kMaxLookedAtTrayIconFolders in one place wait for a later start.
void remove_stale_tray_icon_folders();

// As above, in the folder `base` alone, without the log line; answers how many folders went. A
// process with the program name `launcher_name` (other than this one) counts as a launcher that
// may still use a folder of the older kind.
size_t remove_stale_tray_icon_folders_in(const std::filesystem::path& base,
                                         std::string_view launcher_name);

}  // namespace veltrin
