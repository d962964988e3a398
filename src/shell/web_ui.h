#pragma once
// The agent core's web interface, opened in the user's browser.

#include <string_view>

namespace veltrin {

// The agent core's web server on the loopback interface; not read from the configuration.
inline constexpr std::string_view kWebUiAddress = "http://localhost:8765";

// Hands the address to the desktop's URL opener and ignores what it reports.
void open_web_ui();

}  // namespace veltrin
