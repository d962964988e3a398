#include "core_control/embedded_binaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/file_system.h"
#include "common/logging.h"
#include "common/os_error.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "common/text.h"
#include "common/unique_fd.h"

extern "C" {
extern const char veltrin_core_image_begin[];
extern const char veltrin_core_image_end[];
extern const char veltrin_updater_image_begin[];
extern const char veltrin_updater_image_end[];
}

namespace veltrin {

namespace {

// Whether the file holds exactly the image, compared a piece at a time: the check runs at every
// start, and a whole copy of a program of megabytes cost more than the comparison itself.
bool holds_exactly(const std::filesystem::path& target, std::string_view image) {
    UniqueFd file;
    try {
        file = open_regular_file(target, image.size());
    } catch (const OsError&) {
        return false;  // missing, unreadable or larger than the image
    }
    char buffer[65536];
    size_t compared = 0;
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return compared == image.size();
        const auto piece = static_cast<size_t>(count);
        if (piece > image.size() - compared ||
            std::memcmp(buffer, image.data() + compared, piece) != 0)
            return false;
        compared += piece;
    }
}

// Makes `target` hold `image` (see sync_embedded_binary); throws OsError when it cannot.
void write_embedded_binary(const std::filesystem::path& target, std::string_view image) {
    if (holds_exactly(target, image))
        return;
    // Replaced through a temporary file and a rename rather than rewritten in place: a launcher
    // running beside this one may be executing the old copy (rewriting it in place fails with
    // "Text file busy" or lets the other one run a half-written file), and a crash must not leave
    // half an executable behind. The new copy is executable from the moment it exists.
    // The bits of the copy it replaces plus the execute bits; a new file gets rwxr-xr-x.
    mode_t mode = 0755;
    struct stat info;
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        mode = (info.st_mode & 07777) | 0111;
    write_file_atomically(target, image, mode);
}

// `what` names the image in the log: "bundled veltrin core", "bundled updater".
std::optional<std::filesystem::path> extract_beside_launcher(std::string_view file_name,
                                                             std::string_view image,
                                                             std::string_view what) {
    const auto exe = current_exe_path();
    if (!exe)
        return std::nullopt;
    const auto directory = parent_directory(*exe);
    if (!directory)
        return std::nullopt;
    const std::filesystem::path target = *directory / file_name;
    try {
        write_embedded_binary(target, image);
    } catch (const std::exception& e) {
        // The lookup goes on to the other places a core may be; this says why the one beside the
        // launcher is not there, as a launcher in a folder its user cannot write would otherwise
        // leave it unexplained.
        spdlog::warn("Could not write the {} to {}: {}", what, path_to_text(target), e.what());
        return std::nullopt;
    }
    spdlog::info("Extracted {} to {}", what, path_to_text(target));
    return target;
}

}  // namespace

std::string_view core_image() {
    return {veltrin_core_image_begin,
            static_cast<size_t>(veltrin_core_image_end - veltrin_core_image_begin)};
}

std::string_view updater_image() {
    return {veltrin_updater_image_begin,
            static_cast<size_t>(veltrin_updater_image_end - veltrin_updater_image_begin)};
}

std::optional<std::filesystem::path> sync_embedded_binary(const std::filesystem::path& target,
                                                          std::string_view image) {
    try {
        write_embedded_binary(target, image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::filesystem::path> get_embedded_core_path() {
    // A function-local static is initialised exactly once; a second caller waits for the first.
    static const std::optional<std::filesystem::path> cell =
        extract_beside_launcher("veltrin", core_image(), "bundled veltrin core");
    return cell;
}

std::optional<std::filesystem::path> get_embedded_updater_path() {
    static const std::optional<std::filesystem::path> cell =
        extract_beside_launcher("veltrin-updater", updater_image(), "bundled updater");
    return cell;
}

}  // namespace veltrin
