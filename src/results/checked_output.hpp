#pragma once
// Result text files that are never taken for written when the disk or the close
// failed. Every static-run result writer opens and closes its file through here.
#include <fstream>
#include <string>

namespace quellarion {

// Opens path for writing (created or truncated, text mode). Throws
// std::runtime_error "无法写入: " + path when the stream is not good afterwards.
std::ofstream open_checked_output(const std::string& path);

// Flushes, then closes. Throws std::runtime_error "写入失败: " + path when the
// stream is in any error state after the flush, "关闭输出失败: " + path when the
// close fails.
void finish_checked_output(std::ofstream& out, const std::string& path);

}  // namespace quellarion
