#pragma once
// The summary JSON and the status file (.sta) of a completed or check-only
// static run. Both truncate their file and throw std::runtime_error
// "无法写入: ", "写入失败: " or "关闭输出失败: " + path.
#include <string>

namespace quellarion {

struct SolveSummary;

// 61 keys in fixed order; doubles with 12 significant digits, a non-finite
// double as null. input_path is the run's deck, the value of "inp".
void write_summary_json(const std::string& path, const SolveSummary& summary,
                        const std::string& input_path);
// Nine lines: "DOZERU_DOR", status, prefix, counts, MAX_U, result directory.
void write_sta(const std::string& path, const SolveSummary& summary);
// Every backslash becomes a forward slash; all other bytes stay.
std::string escape_json_path(const std::string& s);

}  // namespace quellarion
