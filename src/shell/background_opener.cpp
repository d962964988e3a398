#include "shell/background_opener.h"

#include <memory>

#include "host/worker_pool.h"
#include "platform/url_opener.h"

namespace veltrin {

void open_url_in_background(const std::string& url) {
    auto opener = std::make_shared<StartedOpener>(
        start_first_opener(url_opener_commands(url, running_under_wsl())));
    if (!opener->child)
        return;
    // The worker reaps the opener whenever it ends; a browser some openers run in the foreground
    // keeps it waiting. With no room left the opener still runs, and the main loop reaps it once
    // it ends instead, so no thread is taken and no zombie is left.
    if (!WorkerPool::long_waits().submit([opener] { (void)wait_for_opener(std::move(*opener)); }))
        reap_on_main_loop(std::move(opener->child));
}

}  // namespace veltrin
