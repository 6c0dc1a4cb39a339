#pragma once
// A deck and its *INCLUDE files as one flat list of physical lines, each with
// the file and 1-based line it came from; the one resolution of *INCLUDE that
// the reader and the pre-check scan share; and the small text helpers.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quellarion {

// Deepest include level that is read; the deck itself is level 0.
constexpr int kMaxIncludeDepth = 12;
// Longest physical line and largest file a deck may hold: a file without line
// feeds would otherwise be read as one line until memory runs out.
constexpr std::size_t kMaxDeckLineBytes = std::size_t{64} << 20;
constexpr std::uint64_t kMaxDeckFileBytes = std::uint64_t{4} << 30;

// Thrown by DeckFile::next_line for a line longer than kMaxDeckLineBytes.
class DeckLineTooLong : public std::length_error {
public:
    DeckLineTooLong() : std::length_error("deck line too long") {}
};

// The file each deck line came from, held once per run of lines of one file.
class LineFiles {
public:
    // Appends the file of the next line.
    void push_back(const std::string& file);
    std::size_t size() const { return count_; }
    // The file of line index (index < size()).
    const std::string& operator[](std::size_t index) const;

private:
    std::vector<std::size_t> run_begin_;
    std::vector<std::string> run_file_;
    std::size_t count_ = 0;
};

// Appends the lines of path (includes expanded in place) to the three
// parallel lists. depth is the include nesting level of path (0 for the deck).
// Throws std::runtime_error for path itself (too deep, not a readable regular
// file, a read error) and InputError (keyword *INCLUDE, the include's file and
// line) for an include that cannot be followed: no value, too deep, a file
// already being read, a missing or non-regular file, a read error.
void load_inp_lines(const std::string& path, std::vector<std::string>& lines,
                    LineFiles& line_files, std::vector<int>& line_numbers, int depth = 0);
void load_inp_lines(const std::string& path, std::vector<std::string>& lines,
                    std::vector<std::string>& line_files, std::vector<int>& line_numbers,
                    int depth = 0);

// The file an *INCLUDE names, from its canonical parameters: INPUT, else the
// value of its only parameter; outer quotes removed. Empty when none is named.
std::string include_value(const std::map<std::string, std::string>& params);

// The include value joined to the directory of the including file; a value
// with a drive letter or a leading slash or backslash is used unchanged.
std::string resolve_include(const std::string& including_file, const std::string& value);

// A deck file open for reading line by line. Only a regular file opens: a
// device, pipe or directory would read as nothing or without end.
class DeckFile {
public:
    DeckFile() = default;
    DeckFile(const DeckFile&) = delete;
    DeckFile& operator=(const DeckFile&) = delete;
    ~DeckFile();

    // False with error() set when path is missing, unreadable or not a
    // regular file.
    bool open(const std::string& path);
    // The next physical line without its line feed; false at the end of the
    // file. Throws std::system_error on a read error, which is never taken
    // for the end of the file, and DeckLineTooLong once the line passes
    // kMaxDeckLineBytes (nothing more of it is read).
    bool next_line(std::string& line);
    // Size of the file in bytes when it was opened.
    std::uint64_t size() const { return size_; }
    // Why open failed, e.g. "No such file or directory".
    const std::string& error() const { return error_; }
    // Device and inode: the same file under any spelling of its path.
    bool same_file(const DeckFile& other) const;

private:
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t size_ = 0;
    std::string buffer_;
    std::size_t begin_ = 0;
    bool eof_ = false;
    std::string error_;
};

// What the walk over a deck and its includes hands to its user: the reader
// keeps every line and refuses an include it cannot follow, the pre-check
// scan builds blocks and lists such an include as missing.
struct IncludeLine {
    const std::string& text;  // the *INCLUDE line as read
    const std::string& file;  // the file that holds it
    int number = 0;           // its 1-based line in that file
    std::string value;        // include_value of the line
    std::string resolved;     // resolve_include of the value
    // Empty when the include is followed, else why not: the fixed messages
    // "*INCLUDE 缺少 INPUT", "INCLUDE 嵌套过深: ", "INCLUDE 循环引用: ",
    // "INCLUDE 文件过大: " followed by the resolved path and the sizes, or
    // "无法打开 inp: " followed by the resolved path and the file-system error.
    std::string refusal;
};

class DeckVisitor {
public:
    virtual ~DeckVisitor() = default;
    // Every physical line other than an *INCLUDE line.
    virtual void line(const std::string& text, const std::string& file, int number) = 0;
    // An *INCLUDE line, before the lines of the file it names; the walk
    // follows it when refusal is empty and the call returns.
    virtual void include(const IncludeLine& include) = 0;
    // A read error in path, at the include site (null for the file the walk
    // began with); when the call returns the walk goes on after the site.
    virtual void read_failed(const std::string& path, const IncludeLine* site,
                             const std::string& message) = 0;
};

// Walks path and, depth first, every file it includes, refusing a file that
// is already being read (an include cycle) at once. False, with the reason in
// error, when path itself does not open; depth is the level of path.
bool walk_deck(const std::string& path, int depth, DeckVisitor& visitor, std::string& error);

// load_inp_lines of a deck (depth 0) in the walk that also shows the deck to
// watcher, for a caller that needs both from one read of the files: watcher
// sees every line, include and read failure as walk_deck shows them, the walk
// going on past whatever ends the lines. What load_inp_lines would throw is
// kept in failure instead (null when the lines are whole), the lines then
// ending where it would leave them. False when path itself does not open.
bool load_inp_lines_watched(const std::string& path, std::vector<std::string>& lines, LineFiles& line_files,
                            std::vector<int>& line_numbers, DeckVisitor& watcher, std::exception_ptr& failure);

// Trimmed line, or "" for a comment line ("**" after leading blanks).
std::string strip_comment(const std::string& text);
// The same text as a view into text.
std::string_view comment_stripped_view(std::string_view text);
// Trimmed text without one pair of matching outer quotes (" or ').
std::string strip_quotes(const std::string& text);

}  // namespace quellarion
