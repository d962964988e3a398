#pragma once

#include "host/command_error.h"

namespace veltrin {

// A failure of a voice installation step, already worded as the sentence the page shows.
class VoiceError : public CommandError {
  public:
    using CommandError::CommandError;
};

// A file that arrived whole but could not be written to the voice folder (a full disk, no inode
// left): unlike a file the server does not have, never one an install may go on without.
class VoiceSaveError : public VoiceError {
  public:
    using VoiceError::VoiceError;
};

}  // namespace veltrin
