#pragma once
// Hand-over to a launcher update that the agent core staged.

namespace veltrin {

class Application;

// The process monitor's check for a staged launcher update, run at the start of every tick.
void check_and_apply_pending_update(Application& app);

}  // namespace veltrin
