/*
 * Opens a URL by trying a fixed list of opener programs in order, with WSL's own opener first when
 * the kernel release names WSL or Microsoft. start_first_opener spawns the first candidate that
 * starts, with every stream discarded, and wait_for_opener turns that child's exit into success or
 * an error message; run_first_opener and open_url chain the two. reap_on_main_loop hands an opener
 * that nobody waits for to a GLib child watch.
 */
#include "platform/url_opener.h"

#include <glib.h>

#include <fstream>

#include "common/os_error.h"
#include "common/text.h"
#include "platform/child_process.h"

namespace veltrin {

// Order matters, since start_first_opener stops at the first command that starts: outside WSL the
// list is four commands, xdg-open first.
std::vector<OpenerCommand> url_opener_commands(const std::string& url, bool under_wsl) {
    std::vector<OpenerCommand> commands;
    if (under_wsl)
        commands.push_back({{"wslview", url}});
    commands.push_back({{"xdg-open", url}});
    commands.push_back({{"gio", "open", url}});
    commands.push_back({{"gnome-open", url}});
    commands.push_back({{"kde-open", url}});
    return commands;
}

bool running_under_wsl() {
    // Only the first line is read; an unreadable file leaves the string empty and the answer
    // false.
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release;
    std::getline(in, release);
    // Lowered so that "Microsoft" also matches.
    const std::string folded = to_lower(release);
    return folded.find("microsoft") != std::string::npos || folded.find("wsl") != std::string::npos;
}

namespace {

std::string describe_exit(const ExitStatus& status) {
    if (const auto code = status.exit_code())
        return "exited with code " + std::to_string(*code);
    if (const auto signal = status.signal())
        return "killed by signal " + std::to_string(*signal);
    return "ended abnormally";
}

}  // namespace

StartedOpener start_first_opener(const std::vector<OpenerCommand>& candidates) {
    StartedOpener started;
    // This message stays when the list is empty or every argv is empty; otherwise the last failed
    // spawn's message replaces it.
    started.error = "No URL opener to try";
    for (const OpenerCommand& command : candidates) {
        if (command.argv.empty())
            continue;
        SpawnRequest request;
        request.program = command.argv.front();
        request.arguments.assign(command.argv.begin() + 1, command.argv.end());
        request.search_path = true;
        request.input = ChildStream::discard;
        request.output = ChildStream::discard;
        request.error = ChildStream::discard;
        try {
            started.child = ChildProcess::spawn(request);
        } catch (const OsError& e) {
            // Not installed or not runnable: the next candidate may be.
            started.error = "Failed to start " + command.argv.front() + ": " + e.what();
            continue;
        }
        started.program = command.argv.front();
        started.error.clear();
        return started;
    }
    return started;
}

OpenResult wait_for_opener(StartedOpener opener) {
    if (!opener.child)
        return OpenResult{false, opener.error};
    ExitStatus status(0);
    try {
        status = opener.child->wait();
    } catch (const OsError& e) {
        return OpenResult{false, opener.program + " failed: " + e.what()};
    }
    // A child killed by a signal has no exit code, so it fails here and describe_exit names the
    // signal.
    if (status.exit_code() == 0)
        return OpenResult{true, {}};
    return OpenResult{false, opener.program + " failed: " + describe_exit(status)};
}

OpenResult run_first_opener(const std::vector<OpenerCommand>& candidates) {
    return wait_for_opener(start_first_opener(candidates));
}

OpenResult open_url(const std::string& url) {
    return run_first_opener(url_opener_commands(url, running_under_wsl()));
}

void reap_on_main_loop(std::unique_ptr<ChildProcess> opener) {
    if (!opener)
        return;
    // An opener's handle never signals or waits when dropped, so the pid is the watch's alone.
    const pid_t pid = opener->pid();
    opener.reset();
    // The empty callback is enough: the watch reaps the child on the main loop once it ends, so it
    // leaves no zombie.
    g_child_watch_add(
        pid, [](GPid, gint, gpointer) {}, nullptr);
}

}  // namespace veltrin
