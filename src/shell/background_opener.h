#pragma once
// Opening an address in the user's browser from the main thread.

#include <string>

namespace veltrin {

// Starts the desktop's URL opener on `url` and returns at once. Some openers run the browser in
// the foreground until it is closed, so a worker waits for the opener instead of the main loop;
// what the opener reports is not needed by any caller and is dropped.
void open_url_in_background(const std::string& url);

}  // namespace veltrin
