#pragma once
// Copying the bytes of one open file onto another, in the kernel where it can.
namespace quellarion {

enum class FileCopyFailure { none, read, write };

// Copies everything from in_fd's current position to its end onto out_fd at
// out_fd's current position; both positions advance. copy_file_range(2) moves
// the bytes without passing them through this process; where the kernel refuses
// it for the pair (other volume, a pipe, an old kernel), or when plain_only is
// set, the rest goes through a buffer with read(2) and write(2). Says which side
// failed; errno is left as the failing call set it.
FileCopyFailure copy_rest_of_file(int in_fd, int out_fd, bool plain_only = false);

}  // namespace quellarion
