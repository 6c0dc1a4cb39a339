#pragma once
// The exclusive lock file that keeps two runs off one result directory and stem.
#include <memory>
#include <string>

namespace quellarion {

// An open, locked lock file; closing it releases the lock. The file itself is
// never written or removed.
class OutputLockFile {
public:
    explicit OutputLockFile(int fd) : fd_(fd) {}
    ~OutputLockFile();
    OutputLockFile(const OutputLockFile&) = delete;
    OutputLockFile& operator=(const OutputLockFile&) = delete;

private:
    int fd_;
};

using OutputLockHandle = std::shared_ptr<OutputLockFile>;

// Opens (creating when missing) lock_path and takes an exclusive lock on it.
// A second call for the same file fails while the first handle is alive, also
// within one process. Throws LiveResultsBusyError when the file cannot be
// opened or locked.
OutputLockHandle lock_output_file(const std::string& lock_path);

}  // namespace quellarion
