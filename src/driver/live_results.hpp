#pragma once
// Live results: lets other programs follow a run through a manifest that is
// rewritten atomically when it changes, with the mesh and each published frame
// as files in a run directory of their own. The model, the status and the
// frames of the first few publications are listed at once; later frames are
// listed in batches that grow with the list (and whenever a second, or ten
// times what the last rewrite took, has passed since it), so that a long run's cost
// per frame stays the same however many frames the manifest lists. The final
// status always lists every frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/serial_worker.hpp"
#include "driver/output_lock.hpp"

namespace quellarion {

struct Model;
struct FieldResult;
struct ThermalFieldResult;

class LiveResults {
public:
    struct Frame {
        std::string file;  // relative to result_dir, "/"-separated
        std::int32_t step_index = 0;
        std::int32_t increment = 0;
        double step_time = 0.0;
        double total_time = 0.0;
        std::uint64_t bytes = 0;
    };

    // Takes the lock file "<stem>.results.lock" of the result directory (created
    // with its missing levels). Throws LiveResultsBusyError when another holder
    // has it or the file cannot be opened.
    static OutputLockHandle acquire_output_lock(const std::string& result_dir,
                                                const std::string& deck_path);

    // Creates this run's directory and writes the first manifest ("RUNNING").
    // An empty lock is acquired here.
    LiveResults(const std::string& result_dir, const std::string& deck_path,
                OutputLockHandle lock);
    // Waits for a frame still being put on disk.
    ~LiveResults();
    LiveResults(const LiveResults&) = delete;
    LiveResults& operator=(const LiveResults&) = delete;

    // Writes model.json into the run directory and lists it in the manifest.
    void set_model(const Model& model);
    // Publishes one static-run frame.
    void publish(const Model& model, const FieldResult& frame, std::int32_t step_index,
                 double total_time);
    // The same with the frame's formatting too on the publishing thread when
    // deferral is on: model and frame must then stay as they are until the
    // next settle() or wait_formatted(). before runs there ahead of the
    // formatting (it may complete the frame), after once the frame is listed;
    // both at once without deferral. Deferred, after runs on the committing
    // thread while the caller may already change model and frame: it must
    // read neither.
    void publish(const Model& model, FieldResult& frame, std::int32_t step_index, double total_time,
                 std::function<void()> before, std::function<void()> after);
    // Publishes one heat-run frame.
    void publish(const Model& model, const ThermalFieldResult& result);
    // Sets the final status and error text and rewrites the manifest.
    void finish(const std::string& status, const std::string& error);
    // From another thread while the run goes on (the cancel watchdog): the
    // manifest becomes "FAILED" with error and lists no frame (the record of
    // a long run must not take longer than a short one's; the frames of a
    // failed run are no results), and nothing rewrites it afterwards. Waits
    // for no frame.
    void abandon(const std::string& error);

    // With deferral on, the model file and each frame are written by the caller
    // as before, but their flush to disk, their move into place and the manifest
    // that lists them are finished on the publishing thread while the caller goes
    // on; the members are then only valid after settle(). Every call settles
    // the previous one first. Off by default.
    //
    // A frame of publish(..., before, after) goes through two threads: the
    // publishing thread runs before and formats it, the committing thread
    // then (for a small model, writes its file and) moves it into place,
    // lists it and runs after, while the
    // publishing thread takes the next frame. A frame's data reaches the
    // disk with the manifest that first names it, many frames' at a time
    // (one flush a frame cost more than a small model's arc); frames are
    // still listed in order.
    void defer_frame_commits(bool defer) { defer_ = defer; }
    // Waits for the frames being finished, if any, and throws what one failed with.
    void settle();
    // Waits likewise and keeps its failure for the next settle.
    void wait() noexcept;
    // Waits until the publishing thread is done with the last frame handed to
    // it (its before ran, it is formatted); its file's writing for a small
    // model, its move into place, its listing and its after may still go on.
    // A failure stays for the next settle.
    void wait_formatted() noexcept;
    // Waits until the frame publish_frame_later is finishing no longer reads
    // its model and frame (it is formatted); the rest goes on.
    void wait_written() noexcept;
    // Waits likewise and hands over that failure instead (null when none).
    std::exception_ptr settle_quietly() noexcept;

    std::string result_dir;
    std::string source_inp;
    std::string run_id;
    std::string run_dir;
    std::string manifest_path;
    std::string model_file;
    std::string status = "RUNNING";
    std::string error;
    std::vector<Frame> frames;
    double publish_seconds = 0.0;
    OutputLockHandle output_lock;

private:
    friend struct LiveResultsTestAccess;

    void write_manifest();
    // Rewrites the manifest through temp, listing every frame so far (none
    // when last), unless it was abandoned; last: nothing rewrites it after
    // this one.
    void write_manifest_locked(std::unique_lock<std::mutex>& lock, const std::string& temp,
                               bool last = false);
    bool manifest_due() const;
    void publish_frame(std::int32_t step_index, std::int32_t increment, double step_time,
                       double total_time, const std::function<void(const std::string&)>& writer);
    // Writes a frame at the path it is given, or, having read what it needs,
    // returns what writes it there later (on the committing thread).
    using FrameWriter = std::function<std::function<void(const std::string&)>(const std::string&)>;
    // The frame formatted by writer on the publishing thread (at once
    // without deferral), between before and after.
    void publish_frame_later(std::int32_t step_index, std::int32_t increment, double step_time,
                             double total_time, FrameWriter writer, std::function<void()> before,
                             std::function<void()> after);
    // Runs tail now, or with deferral on, on the thread that settle() waits for.
    void finish_later(std::function<void()> tail);
    // After the frame's move into place: lists it, rewrites the manifest and
    // counts the time since start.
    void list_frame(const std::string& target, std::int32_t step_index, std::int32_t increment,
                    double step_time, double total_time, std::chrono::steady_clock::time_point start);

    // Keeps the first failure of either thread for the next settle, from
    // which a later frame is not committed.
    void keep_failure(std::exception_ptr failure) noexcept;

    bool defer_ = false;
    SerialWorker pending_;
    // Up to 64 frames ahead: while it flushes a batch for a manifest, the
    // publishing thread hands it the next frames instead of waiting.
    SerialWorker committing_{64};
    std::mutex failure_lock_;
    bool commit_failed_ = false;
    // The number the next frame's file takes: the listed frames' count once
    // settled, and counted on as frames are handed to the publishing thread.
    std::size_t issued_ = 0;
    // Whether the pending frame's writer still runs.
    std::mutex writing_lock_;
    std::condition_variable writing_done_;
    bool writing_ = false;
    std::exception_ptr pending_failure_;
    // Guards the listed state against the watchdog's reading; never held
    // while a file is written.
    mutable std::mutex state_;
    bool abandoned_ = false;
    std::size_t listed_frames_ = 0;
    // A frame moved into the run's directory whose entry is not yet flushed:
    // the next manifest, which may list it, flushes the directory first.
    bool run_dir_unsynced_ = false;
    // The files of the newest frames, moved into place but not yet flushed
    // to disk: the next manifest flushes them before it lists them.
    std::vector<std::string> unflushed_;
    // How those files are flushed (the system's flush; a test's stand-in).
    std::function<std::vector<unsigned char>(const std::vector<std::string>&)> flush_frames_ = sync_files_data;
    std::chrono::steady_clock::time_point last_manifest_end_{};
    std::chrono::steady_clock::duration last_manifest_cost_{};
    std::uint64_t manifest_bytes_written_ = 0;
};

}  // namespace quellarion
