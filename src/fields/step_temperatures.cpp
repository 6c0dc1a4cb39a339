/*
 * Carries a temperature field into a model in three stages: choose the mapping mode, map into a
 * local result while reporting misses, then write to the model. Nothing is stored before the
 * mapping has returned, which is why an exception leaves the model unchanged.
 */
#include "fields/step_temperatures.hpp"

#include <iostream>
#include <stdexcept>
#include <string>

#include "fields/temperature.hpp"
#include "model/model.hpp"

namespace quellarion {

void apply_ntfield_to_model(Model& model, const TemperatureFieldFile& field, const TempMapOptions& options,
                            bool zero_initial) {
    // Uses the same inputs as map_temperature_field, so the mode tested here is the one that runs
    // there.
    const TempMapMode mode =
        resolve_temp_map_mode(options.mode, !field.elements.empty(), !field.node_coords.empty());
    NodeScalarMap mapped;
    if (mode == TempMapMode::Fem) {
        FemMapStats stats{};
        mapped = map_temperature_field(model.nodes, field.node_coords, field.elements, field.nodal_temps,
                                       options, &stats);
        if (stats.misses > 0) {
            std::cerr << "[TEMP_MAP_MISSES] FEM 温度映射有 " << stats.misses << "/" << stats.target_nodes
                      << " 个目标节点未找到源父单元，已按兼容规则写为 0；请检查网格范围、零件域和 exterior "
                         "tolerance。\n";
        }
    } else {
        if (mode == TempMapMode::NodeId && field.synthetic_ids) {
            // Point numbers of a CSV cloud are no node ids; matching them would
            // pair temperatures with unrelated nodes.
            throw std::runtime_error(
                "温度点云（CSV）没有节点号，不能按节点号映射；请用 --temp-map nearest 或 idw");
        }
        mapped = map_temperature_field(model.nodes, field.node_coords, field.elements, field.nodal_temps,
                                       options);
        if (mode == TempMapMode::NodeId) {
            // Counted separately because a missing id is mapped to 0, which cannot be told from a
            // true temperature of 0 afterwards.
            const std::uint64_t misses = node_id_mapping_misses(model.nodes, field.nodal_temps);
            if (misses > 0) {
                std::cerr << "[TEMP_MAP_MISSES] 节点号温度映射有 " << misses << "/" << model.nodes.size()
                          << " 个目标节点在温度源中没有同号节点，已写为 0；请检查温度源的节点编号。\n";
            }
        }
    }
    apply_mapped_to_step(model, mapped);
    if (zero_initial) {
        // Runs over all model nodes, replacing any initial temperature they had.
        for (const auto& [id, x] : model.nodes) model.initial_temperatures[id] = 0.0;
    }
}

void apply_ntfield_to_model(Model& model, const TemperatureFieldFile& field, bool interpolate,
                            bool zero_initial, double exterior_tol) {
    TempMapOptions o;
    // Auto becomes Fem when the field has elements, Nearest when it has only coordinates, and
    // NodeId when it has neither.
    o.mode = interpolate ? TempMapMode::Auto : TempMapMode::NodeId;
    o.exterior_tol = exterior_tol;
    o.absolute_exterior_tol = 0.0;
    o.idw_k = 8;
    o.idw_power = 2.0;
    apply_ntfield_to_model(model, field, o, zero_initial);
}

}  // namespace quellarion
