#pragma once

#include <string>

namespace veltrin {

// "404 Not Found"; a code without a registered reason reads "599 <unknown status code>".
std::string http_status_text(int code);

}  // namespace veltrin
