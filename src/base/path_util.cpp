/*
 * Cuts and joins path strings at byte level and asks the file system about them through
 * std::filesystem. The string functions look for the last separator of either kind and never touch
 * the disk. The file tests answer false on failure, while the functions that need the current
 * directory throw. The comparison key is built on the normalized absolute path, so a relative
 * path's key changes with the process's current directory.
 */
#include "base/path_util.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quellarion {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string::size_type last_sep(const std::string& s) { return s.find_last_of("/\\"); }

constexpr char kNativeSep = static_cast<char>(fs::path::preferred_separator);

// A path is taken as it stands only when it is absolute in the platform's grammar.
bool is_rooted(const fs::path& p) { return p.is_absolute(); }

}  // namespace

// Purely textual: an absolute b does not replace a. On a "/" platform, "a" and "/b" give "a//b".
std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (is_sep(a.back())) return a + b;
    std::string r = a;
    r.push_back(kNativeSep);
    r += b;
    return r;
}

std::string path_dirname(const std::string& path) {
    const auto pos = last_sep(path);
    if (pos == std::string::npos) return ".";
    // A separator at index 0 is the root itself, so "/x" gives "/" and not an empty string.
    if (pos == 0) return path.substr(0, 1);
    return path.substr(0, pos);
}

std::string path_basename(const std::string& path) {
    const auto pos = last_sep(path);
    if (pos == std::string::npos) return path;
    // With a trailing separator nothing follows the cut: "a/b/" gives "".
    return path.substr(pos + 1);
}

std::string path_stem(const std::string& path) {
    const std::string base = path_basename(path);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos) return base;
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".cfg" gives "".
    return base.substr(0, dot);
}

bool path_exists_file(const std::string& path) {
    try {
        std::error_code ec;
        const auto st = fs::status(fs::path(path), ec);
        return !ec && fs::is_regular_file(st);
    } catch (...) {
        return false;
    }
}

bool ensure_dir(const std::string& path) {
    if (path.empty() || path == ".") return true;
    try {
        const fs::path p = fs::path(path);
        std::error_code ec;
        const auto st = fs::status(p, ec);
        if (!ec) return fs::is_directory(st);
        const std::string parent = path_dirname(path);
        // Missing levels are made from the top down by recursion. A root is its own dirname and a
        // bare name has ".", and both end the climb.
        if (parent != path && parent != "." && !parent.empty()) {
            if (!ensure_dir(parent)) return false;
        }
        std::error_code cec;
        // create_directory also returns false when the directory has appeared since the first
        // check, so the second status decides.
        if (fs::create_directory(p, cec) && !cec) return true;
        std::error_code sec;
        const auto st2 = fs::status(p, sec);
        return !sec && fs::is_directory(st2);
    } catch (...) {
        return false;
    }
}

std::string path_current_directory() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) throw std::runtime_error("无法获取调用者当前目录: " + ec.message());
    return cwd.lexically_normal().string();
}

std::string path_absolute_normalized(const std::string& path, const std::string& base) {
    if (path.empty()) return std::string();
    fs::path b;
    if (base.empty()) {
        std::error_code ec;
        b = fs::current_path(ec);
        if (ec) throw std::runtime_error("无法获取路径基准目录: " + ec.message());
    } else {
        b = fs::path(base);
    }
    // A relative base is itself resolved first. In "/w", base "out" and path "../x" give "/w/x";
    // links are not followed.
    if (!is_rooted(b)) {
        std::error_code ec;
        b = fs::absolute(b, ec);
        if (ec) throw std::runtime_error("无法解析路径基准目录: " + ec.message());
    }
    b = b.lexically_normal();
    fs::path p = fs::path(path);
    if (!is_rooted(p)) p = b / p;
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) throw std::runtime_error("无法解析路径: " + path + "，" + ec.message());
    return abs.lexically_normal().make_preferred().string();
}

std::string path_compare_key(const std::string& path) {
    std::string key = path_absolute_normalized(path, std::string());
    for (char& c : key) {
        // Bytes of 0x80 and above lie outside A to Z, so UTF-8 names pass unchanged.
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace quellarion
