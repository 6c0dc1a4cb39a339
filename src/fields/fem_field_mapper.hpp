#pragma once
// Interpolation of a nodal scalar from a source solid mesh onto arbitrary points,
// by locating each point inside (or just outside) a source element. The source
// mesh is indexed once; mapping runs in parallel and gives the same result for
// any thread count.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fields/temperature_map_options.hpp"
#include "model/mesh_records.hpp"

namespace quellarion {

struct FemMapStats {
    std::uint64_t source_nodes = 0;
    std::uint64_t source_elements = 0;
    std::uint64_t target_nodes = 0;
    std::uint64_t candidate_elements = 0;
    std::uint64_t location_calls = 0;
    std::uint64_t found_inside = 0;
    std::uint64_t found_within_tolerance = 0;
    std::uint64_t misses = 0;
    std::uint64_t max_candidates_per_target = 0;
    std::uint64_t memory_bytes = 0;
    int threads = 0;
    double seconds = 0.0;
};

class FemFieldMapper {
public:
    // Throws std::runtime_error with a bracketed code on bad source data.
    FemFieldMapper(const std::map<std::int32_t, std::array<double, 3>>& source_nodes,
                   const std::map<std::int32_t, Element>& source_elements,
                   const TempMapOptions& options);

    // Clears and refills both lists in ascending target id. A target no element
    // accepts gets 0 and is counted in `misses`; a node absent from the source
    // values counts as 0.
    FemMapStats map_scalar(const std::map<std::int32_t, std::array<double, 3>>& targets,
                           const std::map<std::int32_t, double>& source_values,
                           std::vector<std::int32_t>& ids_out,
                           std::vector<double>& values_out) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace quellarion
