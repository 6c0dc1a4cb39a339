#pragma once
// Temperature fields as files: the .ntfield text a heat run leaves, Parvoxa .msh
// meshes, temperature CSV point clouds and .temp/.nt node-temperature files.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/mesh_records.hpp"

namespace quellarion {

struct Model;

struct TemperatureFieldFile {
    std::map<std::int32_t, std::array<double, 3>> node_coords;
    std::map<std::int32_t, Element> elements;
    std::map<std::int32_t, double> nodal_temps;
    // The ids are point numbers of a CSV cloud (1, 2, ...), not node ids: such
    // temperatures may only be transferred by position.
    bool synthetic_ids = false;
};

// Throws std::runtime_error "无法写入 ntfield: " + path when the file cannot be
// opened, "写入失败: " / "关闭输出失败: " + path when a write or the close fails.
void write_ntfield(const std::string& path, const Model& model,
                   const std::map<std::int32_t, double>& temperatures, const std::string& title);

// Element code of a type name (38 for every type without its own code).
int ntfield_element_code(const std::string& type);

std::vector<std::string> load_text_lines(const std::string& path);
// Refuses non-finite coordinates and temperatures (std::runtime_error).
TemperatureFieldFile parse_mesh_and_optional_temp(const std::vector<std::string>& lines);
TemperatureFieldFile read_msh_file(const std::string& path);
TemperatureFieldFile read_ntfield(const std::string& path);

// Temperature CSV point clouds and .temp files.
bool looks_like_csv_header(const std::string& line);
std::vector<std::string> split_csv_line(const std::string& line);
int find_col(const std::vector<std::string>& header, const std::vector<std::string>& names);
TemperatureFieldFile read_csv_temperature(const std::string& path,
                                          const std::vector<std::string>& lines);
TemperatureFieldFile read_temp_file(const std::string& path);

}  // namespace quellarion
