#pragma once

#include "voice/voice_install.h"

namespace veltrin {

class CommandTable;

// check_voice_status (synchronous) and install_voice (on the worker pool), downloading from the
// built-in locations.
void register_voice_commands(CommandTable& table);
// The same commands downloading from other locations (loopback servers in tests and benches).
void register_voice_commands(CommandTable& table, VoiceInstallSettings settings);

}  // namespace veltrin
