#pragma once
// Hand-over to a launcher update that the agent core staged.

namespace veltrin {

void apply_pending_update_if_any();

}  // namespace veltrin
