#pragma once
// Moving a finished temporary file over its target, so that a reader sees
// either the old or the new complete file.
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

// The name a file is written under before it is moved over target_path:
// target_path + ".tmp", beside the target so that the move stays on one volume.
// The move replaces whatever entry the target is (a symbolic link is replaced,
// never followed).
std::string temporary_path_for(const std::string& target_path);

// temporary_path_for(target_path), made a new empty regular file of this
// process: whatever entry had that name (a link, a pipe, an earlier run's
// debris) is removed first, and the file is created without following a link
// and without waiting on anything, so that opening it for writing afterwards
// neither writes through a link nor blocks. Returns the temporary path; when
// the file cannot be made, the opening that follows reports it.
std::string prepare_temporary_for(const std::string& target_path);

// The same for a temporary of any name: path becomes a new empty regular file.
void make_fresh_file(const std::string& path);

// True when path names a pipe, a device or a socket (not followed through a
// link): no result file is written there, and no move replaces it.
bool is_special_file(const std::string& path);

// For a file written in place (a log): a symbolic link at path is removed
// (never followed), then path is created when missing. True when path is then
// a regular file, so that opening it neither writes elsewhere nor waits on a
// pipe; its content is left as it was.
bool prepare_in_place_file(const std::string& path);

// Flushes temp_path to disk, renames it over target_path and flushes the
// directory entry; nothing when the two are the same path. Transient failures are retried 20 times, 10 ms apart.
// A target that is a pipe, a device or a socket is never replaced.
// Throws std::runtime_error("无法原子发布结果: " + target_path) on failure;
// the temporary file is then left in place.
// While a ReplacementRecorder is alive on this thread, the call records the
// move instead of making it (see below).
void atomic_replace_file(const std::string& temp_path, const std::string& target_path);

// Moves temp_path over target_path without flushing its data first, for a
// file under a new name that nothing durable names yet: whoever names it
// durably later flushes it first (sync_files_data), then its directory
// (sync_directory). Retries, refuses and fails like atomic_replace_file; no
// recorder records it.
void move_unflushed(const std::string& temp_path, const std::string& target_path);

// Flushes the data of each file to disk, on a few threads (a bounded number)
// so that the waits for the disk overlap; an empty path counts as flushed.
// The result holds 1 for each file flushed, 0 for each that failed.
std::vector<unsigned char> sync_files_data(const std::vector<std::string>& paths);

// Flushes the entries of the directory dir to disk; false when it cannot be
// opened or flushed (a file system that cannot flush a directory counts as
// flushed).
bool sync_directory(const std::string& dir);

// A move over its target: temporary path, target path.
using FileReplacement = std::pair<std::string, std::string>;

// The moves with each chain of them (a move that starts at the name the one
// before it ended at) made one move, from the chain's first name to its last:
// the file is flushed and its directory entry written once, not once a link.
std::vector<FileReplacement> joined_move_chains(const std::vector<FileReplacement>& moves);

// Makes the moves as atomic_replace_file would one after the other, in order,
// but flushes their data to disk first on a few threads (a bounded number,
// whatever the number of moves), so that the waits for the disk overlap. When
// one fails, the moves before it are made, the failing one and those after it
// are not (their temporaries stay), and the error of the failing one is
// thrown. Recorded like single moves while a recorder is alive.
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

// Reserves every later move into a final name for the calling thread: a move
// already under way ends first, and a move asked for on any other thread from
// then on waits for ever. The process is about to end with the record this
// thread writes (the cancel watchdog), which nothing may overtake.
void reserve_final_names_for_this_thread();

}  // namespace quellarion
