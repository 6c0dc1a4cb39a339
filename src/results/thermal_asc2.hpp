#pragma once
// ASC2 text of a heat run: nodal GT, HF and Temp1 blocks with their extremes,
// then the element-nodal GT and HF blocks.
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct ThermalFieldResult;

// All frames in list order into one file. Throws std::runtime_error "无法写入: ",
// "写入失败: " or "关闭输出失败: " + path.
void write_thermal_asc2(const std::string& path, const Model& model,
                        const std::vector<ThermalFieldResult>& frames);

// The same for frames held elsewhere (one live frame among them).
void write_thermal_asc2_refs(const std::string& path, const Model& model,
                             const std::vector<const ThermalFieldResult*>& frames);

}  // namespace quellarion
