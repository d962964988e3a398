#pragma once
// The desktop's URL opener: the first of a fixed list of opener programs that can be started
// opens the address, and its exit status is the result.

#include <string>
#include <vector>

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

// Runs the candidates in turn with standard input, output and error on the null device and waits
// for the one that starts; later candidates are not tried. With none startable, the last start
// error.
OpenResult run_first_opener(const std::vector<OpenerCommand>& candidates);

OpenResult open_url(const std::string& url);

}  // namespace veltrin
