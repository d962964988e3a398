#pragma once

namespace veltrin {

class CommandTable;

// get_setup_provider_catalog (synchronous), validate_setup_provider and
// discover_setup_provider_models (on the worker pool).
void register_provider_commands(CommandTable& table);

}  // namespace veltrin
