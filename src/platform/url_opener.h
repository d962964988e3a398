#pragma once
// The desktop's URL opener: the first of a fixed list of opener programs that can be started
// opens the address, and its exit status is the result.

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace veltrin {

struct OpenerCommand {
    std::vector<std::string> argv;  // program (looked up in PATH) and arguments
};

// wslview (only under the Windows Subsystem for Linux), xdg-open, "gio open", gnome-open, kde-open.
std::vector<OpenerCommand> url_opener_commands(const std::string& url, bool under_wsl);

// Whether the kernel says it runs under the Windows Subsystem for Linux.
bool running_under_wsl();

struct OpenResult {
    bool ok = false;
    std::string error;
};

// The opener that started, or why none did.
struct StartedOpener {
    std::unique_ptr<ChildProcess> child;  // null when no candidate could be started
    std::string program;
    std::string error;  // the last start error when none started
};

// Starts the candidates in turn with standard input, output and error on the null device until
// one starts; later candidates are not tried. Returns as soon as that one runs.
StartedOpener start_first_opener(const std::vector<OpenerCommand>& candidates);

// Waits for a started opener; its exit status is the result. A browser that some openers run in
// the foreground can keep this waiting until it is closed.
OpenResult wait_for_opener(StartedOpener opener);

// Runs the candidates in turn with standard input, output and error on the null device and waits
// for the one that starts; later candidates are not tried. With none startable, the last start
// error.
OpenResult run_first_opener(const std::vector<OpenerCommand>& candidates);

OpenResult open_url(const std::string& url);

// Hands a started opener whose result nobody waits for to the default main context, which reaps
// it when it ends, through its own pid; the handle is given up. Call it from the main thread.
void reap_on_main_loop(std::unique_ptr<ChildProcess> opener);

}  // namespace veltrin
