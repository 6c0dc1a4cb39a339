#pragma once
// Moving a finished temporary file over its target, so that a reader sees
// either the old or the new complete file.
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

// The name a file is written under before it is moved over target_path:
// target_path + ".tmp", beside the target so that the move stays on one volume.
// A target that exists and is not a regular file (a device such as /dev/stdout,
// a pipe, a symbolic link) is written in place instead, as a move would replace
// that entry itself: the result is then target_path.
std::string temporary_path_for(const std::string& target_path);

// Flushes temp_path to disk, renames it over target_path and flushes the
// directory entry; nothing when the two are the same path (written in place). Transient failures are retried 20 times, 10 ms apart.
// Throws std::runtime_error("无法原子发布结果: " + target_path) on failure;
// the temporary file is then left in place.
// While a ReplacementRecorder is alive on this thread, the call records the
// move instead of making it (see below).
void atomic_replace_file(const std::string& temp_path, const std::string& target_path);

// A move over its target: temporary path, target path.
using FileReplacement = std::pair<std::string, std::string>;

// Makes the moves as atomic_replace_file would one after the other, in order,
// but flushes all their data to disk together first, so that the waits for
// the disk overlap. When one fails, the moves before it are made, the failing
// one and those after it are not (their temporaries stay), and the error of the
// failing one is thrown. Recorded like single moves while a recorder is alive.
void atomic_replace_files(const std::vector<FileReplacement>& moves);

// Records the moves that atomic_replace_file is asked for on the constructing
// thread, in order, so that a caller can make them later (on another thread,
// while it goes on): the flush to disk of a large file then no longer holds the
// caller. The recorded temporaries stay under their temporary names until then.
// Recorders nest; the innermost one records.
class ReplacementRecorder {
public:
    ReplacementRecorder();
    ~ReplacementRecorder();
    ReplacementRecorder(const ReplacementRecorder&) = delete;
    ReplacementRecorder& operator=(const ReplacementRecorder&) = delete;
    // The moves recorded so far; the recorder is empty afterwards.
    std::vector<FileReplacement> take();

private:
    friend void atomic_replace_file(const std::string& temp_path, const std::string& target_path);
    std::vector<FileReplacement> moves_;
    ReplacementRecorder* outer_;
};

}  // namespace quellarion
