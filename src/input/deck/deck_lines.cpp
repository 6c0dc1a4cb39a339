/*
 * Reads a deck and the files it includes as one depth-first stream of physical lines and hands
 * them to a visitor. DeckFile does the buffered reading, walk_file decides for each include
 * whether it can be followed, and the visitor decides what a line or a failure means. The
 * collecting visitor appends to three parallel lists and throws at the first failure; the watched
 * one stores that failure instead, so that a second visitor still sees the rest. A nested walk
 * runs inside the loop of the file that includes it, so each ancestor stays open and its line text
 * stays valid until the nested walk ends.
 */
#include "input/deck/deck_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "input/deck/keyword_canon.hpp"

namespace quellarion {

namespace {

// Compares fixed characters rather than asking the locale, so bytes of multi-byte text, which may
// be negative as char, are never taken for blanks.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The same category that next_line throws with, so open errors and read errors are worded alike.
std::string errno_text(int code) { return std::generic_category().message(code); }

// Only a line whose first field is the word *INCLUDE is canonicalised here,
// so the walk costs one pass over each other line.
bool is_include_line(const std::string& stripped) {
    if (stripped.empty() || stripped[0] != '*') return false;
    std::size_t end = stripped.find(',');
    if (end == std::string::npos) end = stripped.size();
    while (end > 0 && is_blank(stripped[end - 1])) --end;
    // The word must be exactly 8 characters once blanks before the comma are dropped: "*include ,
    // input=a.inp" matches, "*INCLUDED" does not.
    return end == 8 && ascii_upper(std::string_view(stripped).substr(0, 8)) == "*INCLUDE";
}

std::string too_large(const std::string& path, std::uint64_t size) {
    return "INCLUDE 文件过大: " + path + "（" + std::to_string(size) + " 字节，上限 " +
           std::to_string(kMaxDeckFileBytes) + " 字节）";
}

// One file being read and where it was included from.
struct ChainLink {
    // A linked list kept on the call stack, innermost file first. Each link points into a
    // walk_file or walk_deck frame that outlives the nested walk, so nothing needs freeing.
    const DeckFile* file;
    const ChainLink* outer;
};

// Calls itself for each include it follows, with depth one higher and the chain one link longer.
// site is the include line that led here, null for the starting file. A visitor may throw from any
// call to end the whole walk; the open files then close as the frames unwind.
void walk_file(DeckFile& in, const std::string& path, int depth, const ChainLink& link,
               const IncludeLine* site, DeckVisitor& visitor) {
    std::string text;
    int counter = 0;
    while (true) {
        try {
            if (!in.next_line(text)) break;
        } catch (const std::system_error& e) {
            // Returning ends only this file: if the visitor does not throw, the including file
            // goes on with the line after its include.
            visitor.read_failed(path, site, "无法读取 inp: " + path + ": " + e.code().message());
            return;
        } catch (const DeckLineTooLong&) {
            // counter holds the lines completed so far, so the line that failed is counter + 1.
            visitor.read_failed(path, site,
                                "inp 行过长: " + path + " 第 " + std::to_string(counter + 1) + " 行超过 " +
                                    std::to_string(kMaxDeckLineBytes) + " 字节");
            return;
        }
        ++counter;
        // next_line removes only the line feed; dropping the carriage return makes CRLF and LF
        // files give the same text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Only a line that begins with '*' can be an *INCLUDE: the data lines,
        // nearly all of a deck, go on without a trimmed copy.
        std::size_t first = 0;
        while (first < text.size() && is_blank(text[first])) ++first;
        if (first == text.size() || text[first] != '*') {
            visitor.line(text, path, counter);
            continue;
        }
        const std::string stripped = strip_comment(text);
        if (!is_include_line(stripped)) {
            visitor.line(text, path, counter);
            continue;
        }
        std::map<std::string, std::string> params;
        {
            std::string keyword;
            parse_keyword(stripped, keyword, params);
        }
        // inc refers to text and path rather than copying them. The nested walk reads into a
        // string of its own, so inc can still serve as its site afterwards.
        IncludeLine inc{text, path, counter, include_value(params), {}, {}};
        DeckFile nested;
        if (inc.value.empty()) {
            inc.refusal = "*INCLUDE 缺少 INPUT";
        } else {
            inc.resolved = resolve_include(path, inc.value);
            // The refusals are tested in order and the first one stands. The depth test precedes
            // the open, so a file below the deepest level is never opened; the size and cycle
            // tests need the open file.
            if (depth + 1 > kMaxIncludeDepth) {
                inc.refusal = "INCLUDE 嵌套过深: " + inc.resolved;
            } else if (!nested.open(inc.resolved)) {
                inc.refusal = "无法打开 inp: " + inc.resolved + ": " + nested.error();
            } else if (nested.size() > kMaxDeckFileBytes) {
                inc.refusal = too_large(inc.resolved, nested.size());
            } else {
                // Only files still being read are compared, this one and its ancestors. Including
                // one file twice in a row is therefore allowed, while A including B including A is
                // refused at the second A.
                for (const ChainLink* l = &link; l != nullptr; l = l->outer) {
                    if (l->file->same_file(nested)) {
                        inc.refusal = "INCLUDE 循环引用: " + inc.resolved;
                        break;
                    }
                }
            }
        }
        // The visitor hears of the include before any nested line, and of refused includes too.
        // One that returns from a refusal makes the walk skip that include and continue.
        visitor.include(inc);
        if (!inc.refusal.empty()) continue;
        const ChainLink inner{&nested, &link};
        walk_file(nested, inc.resolved, depth + 1, inner, &inc, visitor);
    }
}

// The reader's use of the walk: every line kept, every failure thrown.
class LineCollector : public DeckVisitor {
public:
    LineCollector(std::vector<std::string>& lines, LineFiles& files, std::vector<int>& numbers)
        : lines_(lines), files_(files), numbers_(numbers) {}

    void line(const std::string& text, const std::string& file, int number) override {
        lines_.push_back(text);
        files_.push_back(file);
        numbers_.push_back(number);
    }
    void include(const IncludeLine& inc) override {
        if (!inc.refusal.empty()) refuse(inc, inc.refusal);
    }
    void read_failed(const std::string&, const IncludeLine* site,
                     const std::string& message) override {
        // With no site there is no include line to blame, so the starting file's failure is a
        // plain runtime_error; a nested file's failure is reported at the include that named it.
        if (site == nullptr) throw std::runtime_error(message);
        refuse(*site, message);
    }

private:
    [[noreturn]] static void refuse(const IncludeLine& inc, const std::string& detail) {
        InputDiagnostic d;
        d.code = InputErrorCode::INVALID_INPUT;
        d.keyword = "*INCLUDE";
        d.parameter = "INPUT";
        d.source = inc.file;
        d.line = inc.number;
        d.detail = detail;
        throw InputError(std::move(d));
    }

    std::vector<std::string>& lines_;
    LineFiles& files_;
    std::vector<int>& numbers_;
};

// Room for the lines of a deck of this many bytes, so that the list of a
// large deck is not moved to ever larger blocks while it grows: decks run to
// some 40 bytes a line, and room left unused is never touched.
void reserve_lines(const std::string& path, std::vector<std::string>& lines, std::vector<int>& numbers) {
    // Only a hint: when stat fails nothing is reserved, and the open that follows reports the
    // error. Included files are not counted.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Dividing by 32 rather than 40 leaves a margin: 3,200,000 bytes reserve 100,000 entries where
    // 40-byte lines need 80,000.
    const std::size_t expected = static_cast<std::size_t>(st.st_size) / 32;
    lines.reserve(lines.size() + expected);
    numbers.reserve(numbers.size() + expected);
}

// The collector and a watcher on one walk: the collector stops at its first
// failure, which is kept, while the watcher sees the walk to its end.
class WatchedLineCollector : public DeckVisitor {
public:
    // failure_ refers to the caller's pointer and doubles as the stop flag: once it is set,
    // nothing more reaches the collector.
    WatchedLineCollector(LineCollector& lines, DeckVisitor& watcher, std::exception_ptr& failure)
        : lines_(lines), watcher_(watcher), failure_(failure) {}

    void line(const std::string& text, const std::string& file, int number) override {
        watcher_.line(text, file, number);
        if (!failure_) lines_.line(text, file, number);
    }
    void include(const IncludeLine& inc) override {
        // The watcher goes first and outside collect, so it also sees the include that stops the
        // collector, and an exception of its own is not stored but ends the walk.
        watcher_.include(inc);
        collect([&] { lines_.include(inc); });
    }
    void read_failed(const std::string& path, const IncludeLine* site, const std::string& message) override {
        watcher_.read_failed(path, site, message);
        collect([&] { lines_.read_failed(path, site, message); });
    }

private:
    template <class Call>
    void collect(Call call) {
        if (failure_) return;
        try {
            call();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    LineCollector& lines_;
    DeckVisitor& watcher_;
    std::exception_ptr& failure_;
};

}  // namespace

DeckFile::~DeckFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The members describing the file are set only after every check has passed, so a failed open
// leaves fd_ at -1 and just error_ filled.
bool DeckFile::open(const std::string& path) {
    // Non-blocking, so that opening a pipe with no writer does not hang.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno_text(errno);
        return false;
    }
    struct stat st {};
    // Examines the descriptor, not the path, so the file checked is the one that will be read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // The text is taken before close, which may overwrite errno.
        error_ = errno_text(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // Opening a directory read-only succeeds, so its error has to be supplied here.
        error_ = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : std::string("不是普通文件");
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool DeckFile::same_file(const DeckFile& other) const {
    // Unopened files all hold device 0 and inode 0; without the descriptor tests two of them would
    // compare equal.
    return fd_ >= 0 && other.fd_ >= 0 && device_ == other.device_ && inode_ == other.inode_;
}

// buffer_ from begin_ onward is what has been read but not yet returned. Each pass either finds a
// line feed there and returns, or moves the remainder into line and refills up to 64 KiB, so a
// line may span many reads.
bool DeckFile::next_line(std::string& line) {
    line.clear();
    while (true) {
        const std::size_t lf = buffer_.find('\n', begin_);
        const std::size_t part = (lf == std::string::npos ? buffer_.size() : lf) - begin_;
        // Tested before appending, so line never grows past the limit; a line of exactly the limit
        // still passes.
        if (line.size() + part > kMaxDeckLineBytes) {
            line.clear();
            throw DeckLineTooLong();
        }
        if (lf != std::string::npos) {
            line.append(buffer_, begin_, part);
            begin_ = lf + 1;
            return true;
        }
        line.append(buffer_, begin_, std::string::npos);
        buffer_.clear();
        begin_ = 0;
        // A last line without a line feed still counts: "a\nb" gives a, b, then false, while "a\n"
        // gives only a. Empty lines inside the file return true above.
        if (eof_ || fd_ < 0) return !line.empty();
        buffer_.resize(1 << 16);
        ssize_t n = 0;
        // A read interrupted by a signal is repeated, not reported as an error.
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // errno is saved first because later calls may change it; the buffer is emptied so its
            // filler bytes are never taken for file content.
            const int code = errno;
            buffer_.clear();
            throw std::system_error(code, std::generic_category());
        }
        buffer_.resize(static_cast<std::size_t>(n));
        if (n == 0) eof_ = true;
    }
}

std::string include_value(const std::map<std::string, std::string>& params) {
    std::string v;
    const auto it = params.find("INPUT");
    if (it != params.end()) v = it->second;
    // INPUT wins whenever it has a value. If it is absent or empty beside several parameters, the
    // result stays empty, and walk_file refuses the include.
    if (v.empty() && params.size() == 1) v = params.begin()->second;
    return strip_quotes(v);
}

std::string resolve_include(const std::string& including_file, const std::string& value) {
    const bool absolute = (value.size() >= 2 && value[1] == ':') ||
                          (!value.empty() && (value[0] == '/' || value[0] == '\\'));
    if (absolute) return value;
    const std::size_t sep = including_file.find_last_of("/\\");
    if (sep == std::string::npos) return value;
    const std::string dir = including_file.substr(0, sep);
    // For "./main.inp" the value is returned as written, without a "./" prefix.
    if (dir.empty() || dir == ".") return value;
    const char back = dir.back();
    // A doubled separator leaves one at the end of dir: "a//main.inp" gives "a/", and no second
    // one is added.
    if (back == '/' || back == '\\') return dir + value;
    // Follows the style of the including path: "sub/main.inp" with "mesh.inp" gives
    // "sub/mesh.inp", and a directory containing a backslash is joined with a backslash.
    const char joint = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + joint + value;
}

bool walk_deck(const std::string& path, int depth, DeckVisitor& visitor, std::string& error) {
    DeckFile in;
    if (!in.open(path)) {
        error = in.error();
        return false;
    }
    if (in.size() > kMaxDeckFileBytes) {
        // The file did open, so this goes to the visitor with no site and the result is true;
        // false is kept for a path that does not open.
        visitor.read_failed(path, nullptr,
                            "inp 文件过大: " + path + "（" + std::to_string(in.size()) + " 字节，上限 " +
                                std::to_string(kMaxDeckFileBytes) + " 字节）");
        return true;
    }
    const ChainLink link{&in, nullptr};
    walk_file(in, path, depth, link, nullptr, visitor);
    return true;
}

void LineFiles::push_back(const std::string& file) {
    // Compares with the last run only, so returning to a file after an include starts a new run:
    // lines A A A B B A give begins 0, 3, 5 and files A, B, A.
    if (run_file_.empty() || run_file_.back() != file) {
        run_begin_.push_back(count_);
        run_file_.push_back(file);
    }
    ++count_;
}

const std::string& LineFiles::operator[](std::size_t index) const {
    // Finds the first run beginning after index; the one before it holds the line. With begins 0,
    // 3, 5, index 4 stops at 5 and yields the second run. The first begin is 0, so a valid index
    // never steps before the start.
    const auto run = std::upper_bound(run_begin_.begin(), run_begin_.end(), index);
    return run_file_[static_cast<std::size_t>(run - run_begin_.begin()) - 1];
}

void load_inp_lines(const std::string& path, std::vector<std::string>& lines, LineFiles& line_files,
                    std::vector<int>& line_numbers, int depth) {
    if (depth > kMaxIncludeDepth) throw std::runtime_error("INCLUDE 嵌套过深: " + path);
    LineCollector collector(lines, line_files, line_numbers);
    reserve_lines(path, lines, line_numbers);
    std::string error;
    if (!walk_deck(path, depth, collector, error))
        throw std::runtime_error("无法打开 inp: " + path);
}

bool load_inp_lines_watched(const std::string& path, std::vector<std::string>& lines, LineFiles& line_files,
                            std::vector<int>& line_numbers, DeckVisitor& watcher, std::exception_ptr& failure) {
    // Must be null before the walk: a leftover value would make WatchedLineCollector drop every
    // line.
    failure = nullptr;
    LineCollector collector(lines, line_files, line_numbers);
    reserve_lines(path, lines, line_numbers);
    WatchedLineCollector both(collector, watcher, failure);
    std::string error;
    // True means only that path opened; the caller must still look at failure to know whether the
    // lines are complete.
    if (walk_deck(path, 0, both, error)) return true;
    failure = std::make_exception_ptr(std::runtime_error("无法打开 inp: " + path));
    return false;
}

void load_inp_lines(const std::string& path, std::vector<std::string>& lines,
                    std::vector<std::string>& line_files, std::vector<int>& line_numbers,
                    int depth) {
    // A refused include leaves the lines read before it, as the reader holds them.
    LineFiles files;
    try {
        load_inp_lines(path, lines, files, line_numbers, depth);
    } catch (...) {
        // Lines and numbers went straight into the caller's lists, so the file names must be added
        // on this path too, or the three lists would differ in length.
        for (std::size_t i = 0; i < files.size(); ++i) line_files.push_back(files[i]);
        throw;
    }
    for (std::size_t i = 0; i < files.size(); ++i) line_files.push_back(files[i]);
}

std::string strip_comment(const std::string& text) {
    return std::string(comment_stripped_view(text));
}

std::string_view comment_stripped_view(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size() && is_blank(text[p])) ++p;
    // "  ** note" gives an empty view, whereas a lone "*" is kept. The result points into text and
    // is valid only while that text lives.
    if (p + 1 < text.size() && text[p] == '*' && text[p + 1] == '*') return {};
    std::size_t end = text.size();
    while (end > p && is_blank(text[end - 1])) --end;
    return text.substr(p, end - p);
}

std::string strip_quotes(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    // Needs two characters, so a lone quote is kept, as are mismatched ones. Blanks inside the
    // quotes stay: " 'a b ' " gives "a b ".
    if (e - b >= 2 && text[b] == text[e - 1] && (text[b] == '"' || text[b] == '\'')) {
        ++b;
        --e;
    }
    return text.substr(b, e - b);
}

}  // namespace quellarion
