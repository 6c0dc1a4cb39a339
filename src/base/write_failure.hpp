#pragma once
// The system's reason for a failed write, for the messages that name the file.
#include <string>

namespace quellarion {

// ": " + the system's text for err ("No space left on device") when err is an
// error that a write or a close reports about the disk (no space, quota, file
// size limit, I/O error, read-only volume); "" for any other value, so that a
// stale errno never puts a wrong reason into a message.
std::string write_failure_reason(int err);

}  // namespace quellarion
