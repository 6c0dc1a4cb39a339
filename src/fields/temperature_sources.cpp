/*
 * Picks the temperature files of a run, reads them and joins mesh and temperatures into one
 * record. A primary source is read first; without a mesh file it is the result as it stands. With
 * one, the mesh record receives the temperatures through the merge, which decides between copying
 * by id and mapping by position. Both routes refuse a result without temperatures.
 */
#include "fields/temperature_sources.hpp"

#include <stdexcept>

#include "fields/temperature.hpp"

namespace quellarion {

TemperatureFieldFile load_temperature_sources(const std::string& ntfield_path, const std::string& msh_path,
                                              const std::string& temp_path) {
    const bool has_nt = !ntfield_path.empty(), has_msh = !msh_path.empty(), has_temp = !temp_path.empty();
    if (!has_nt && !has_temp) {
        if (has_msh) throw std::runtime_error("--msh 需要同时给 --temp 或 -ntfield");
        throw std::runtime_error("未指定温度场（-ntfield 或 --temp）");
    }
    TemperatureFieldFile primary = has_nt ? read_ntfield(ntfield_path) : read_temp_file(temp_path);
    if (!has_msh) {
        if (primary.nodal_temps.empty()) throw std::runtime_error("温度场没有节点温度");
        return primary;
    }
    TemperatureFieldFile mesh = read_msh_file(msh_path);
    // With a mesh, --temp supplies the temperatures even when -ntfield is also named; without a
    // mesh, -ntfield wins and --temp is not read.
    const TemperatureFieldFile source = (has_nt && has_temp) ? read_temp_file(temp_path) : std::move(primary);
    merge_mesh_and_temp(mesh, source);
    if (mesh.nodal_temps.empty()) throw std::runtime_error("合并后仍无节点温度");
    return mesh;
}

void merge_mesh_and_temp(TemperatureFieldFile& mesh, const TemperatureFieldFile& source) {
    if (&mesh == &source) return;
    // The flag travels with the coordinates because it tells whether their ids are only point
    // numbers.
    if (mesh.node_coords.empty()) {
        mesh.node_coords = source.node_coords;
        mesh.synthetic_ids = source.synthetic_ids;
    }
    if (mesh.elements.empty()) mesh.elements = source.elements;
    // Point numbers of a cloud never stand for mesh node ids, even where they
    // happen to coincide.
    if (!source.synthetic_ids) {
        // One common id is enough to treat the numbering as shared. With mesh nodes 1, 2, 3 and
        // temperatures for 3 and 9, both values are copied, including the one for 9.
        bool shared = false;
        for (const auto& [id, t] : source.nodal_temps) {
            if (mesh.node_coords.count(id)) {
                shared = true;
                break;
            }
        }
        if (shared) {
            mesh.nodal_temps = source.nodal_temps;
            return;
        }
    }
    if (!source.node_coords.empty() && !mesh.node_coords.empty()) {
        TempMapOptions o;
        o.mode = TempMapMode::Nearest;
        o.exterior_tol = 0.05;
        o.absolute_exterior_tol = 0.0;
        o.idw_k = 8;
        o.idw_power = 2.0;
        // The targets are the mesh nodes, so the result is keyed by mesh ids. Nearest needs no
        // elements, hence the empty map.
        mesh.nodal_temps = map_temperature_field(mesh.node_coords, source.node_coords, {}, source.nodal_temps, o);
        return;
    }
    mesh.nodal_temps = source.nodal_temps;
}

}  // namespace quellarion
