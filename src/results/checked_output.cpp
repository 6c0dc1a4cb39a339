#include "results/checked_output.hpp"

#include <stdexcept>

namespace quellarion {

std::ofstream open_checked_output(const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.good()) throw std::runtime_error("无法写入: " + path);
    return out;
}

void finish_checked_output(std::ofstream& out, const std::string& path) {
    out.flush();
    if (!out.good()) throw std::runtime_error("写入失败: " + path);
    out.close();
    if (out.fail() || out.bad()) throw std::runtime_error("关闭输出失败: " + path);
}

}  // namespace quellarion
