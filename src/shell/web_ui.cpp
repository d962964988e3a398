#include "shell/web_ui.h"

#include "platform/url_opener.h"

namespace veltrin {

void open_web_ui() {
    (void)open_url(std::string(kWebUiAddress));
}

}  // namespace veltrin
