#pragma once
// Result text files that are never taken for written when the disk or the close
// failed, and that never carry their final name before they are complete: each
// is written under its temporary name (temporary_path_for) and moved into place
// by the finish. Every result writer opens and closes its file through here.
#include <fstream>
#include <string>

namespace quellarion {

// Opens the temporary of path for writing (created or truncated, text mode).
// Throws std::runtime_error "无法写入: " + path when the stream is not good.
std::ofstream open_checked_output(const std::string& path);

// Flushes and closes the stream opened for path, then moves its temporary over
// path. Throws std::runtime_error "写入失败: " + path when the stream is in any
// error state after the flush, "关闭输出失败: " + path when the close fails
// (the temporary is removed in both cases), and the message of
// atomic_replace_file when the move fails. path is untouched on any failure.
void finish_checked_output(std::ofstream& out, const std::string& path);

// A held text written as a result file at path, through the two above.
void write_checked_text(const std::string& path, const std::string& text);

// Starts the disk writes of what has reached the temporary of path so far, so
// that the flush to disk when it is finished waits for the rest only. Does
// nothing where the system cannot (the flush stays as complete as before).
class EarlyWriteback {
public:
    explicit EarlyWriteback(const std::string& path);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;
    void start() const;

private:
    std::string temp_;
    mutable int fd_ = -1;
    mutable bool tried_ = false;
};

}  // namespace quellarion
