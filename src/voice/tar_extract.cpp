#include "voice/tar_extract.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/text.h"
#include "platform/child_process.h"
#include "voice/voice_error.h"

namespace veltrin {

namespace {

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return out;
        }
    }
}

}  // namespace

void extract_tar_gz(const std::filesystem::path& archive,
                    const std::filesystem::path& destination) {
    SpawnRequest request;
    request.program = "tar";
    request.search_path = true;
    // Unpacked files belong to us with ordinary bits even when we run as root: the archive's
    // owners and set-id or writable-by-all bits never reach the disk. The paths go over byte for
    // byte: a lossy copy of a name that is not valid UTF-8 (a home folder's, say) would send tar
    // to another folder, or to none.
    request.arguments = {"-xzf", archive.native(),    "--no-same-owner", "--no-same-permissions",
                         "-C",   destination.native()};
    request.input = ChildStream::discard;
    request.output = ChildStream::discard;
    request.error = ChildStream::pipe;
    request.end_with_launcher = true;

    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(request);
    } catch (const OsError& e) {
        throw VoiceError(std::string("tar error: ") + e.what());
    }
    const UniqueFd error_output = child->take_error();
    const std::string complaint = read_to_end(error_output.get());
    std::optional<ExitStatus> status;
    try {
        status = child->wait();
    } catch (const OsError& e) {
        throw VoiceError(std::string("tar error: ") + e.what());
    }
    if (status->exit_code() != 0)
        throw VoiceError("Extraction failed: " + lossy_utf8(complaint));
}

}  // namespace veltrin
