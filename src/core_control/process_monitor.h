#pragma once
// The background thread that notices when the agent core ends without the launcher ending it.

namespace veltrin {

class Application;

void start_process_monitor(Application& app);

}  // namespace veltrin
