#include "core_control/pending_update.h"

namespace veltrin {

// The launcher cannot apply staged updates yet, so there is nothing to look for.
void check_and_apply_pending_update(Application&) {}

}  // namespace veltrin
