/*
 * Holds plain data with no behaviour of its own: the members are set elsewhere, and
 * write_summary_json and write_sta only read them. Each member has a default, so a key whose value
 * was not set is still written, and a 0 there looks the same as a measured 0. The add calls in
 * write_summary_json fix the order of the keys, so moving a member here moves no key, and a new
 * member reaches the JSON only with an add call of its own.
 */
#pragma once
// The result record of a static run; the summary JSON is written from it.
// Members follow the key order of that file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"

namespace quellarion {

struct SolveSummary {
    std::string name_prefix;
    std::string result_dir;
    // Starts as a failure, so a record written before the run sets another value never reads as a
    // success.
    std::string status = "FAILED";
    std::int32_t cpus = 1;
    std::int32_t n_nodes = 0;
    std::int32_t n_elems = 0;
    std::int32_t ndof = 0;
    std::int32_t n_fixed = 0;
    std::int32_t n_cload = 0;
    std::int32_t n_inc = 0;
    // Increments whose Newton iteration ended on a relaxed rule with a
    // residual above its printed tolerance.
    std::int32_t n_inc_above_tolerance = 0;
    double max_u = 0.0;
    double max_abs_T = 0.0;
    double max_mises = 0.0;
    double max_peeq = 0.0;
    double characteristic_length = 0.0;
    double max_displacement_span = 0.0;
    double max_deformation_ratio = 0.0;
    double small_deformation_limit = 0.1;
    double max_linear_relative_residual = 0.0;
    double min_sparse_relative_pivot = 0.0;
    double linear_relative_residual_limit = 1e-8;
    double tie_constraint_seconds = 0.0;
    double sparse_assembly_seconds = 0.0;
    double sparse_factor_seconds = 0.0;
    double sparse_solve_seconds = 0.0;
    double field_recovery_seconds = 0.0;
    // The counts are exactly std::int32_t or std::uint64_t because JsonLines::add has overloads
    // for these two; a signed 64-bit member would make the call ambiguous.
    std::uint64_t sparse_triplets = 0;
    std::uint64_t sparse_matrix_nonzeros = 0;
    std::uint64_t sparse_factor_nonzeros = 0;
    std::uint64_t amgcl_iterations = 0;
    double amgcl_estimated_residual = 0.0;
    double sparse_csr_conversion_seconds = 0.0;
    double amgcl_setup_seconds = 0.0;
    double amgcl_iteration_seconds = 0.0;
    double amgcl_residual_check_seconds = 0.0;
    std::uint64_t sparse_csr_offset_bytes = 0;
    std::uint64_t amgcl_solver_bytes = 0;
    std::int32_t amgcl_block_size = 0;
    bool amgcl_diagonal_scaling = false;
    std::int32_t amgcl_nullspace_cols = 0;
    std::string amgcl_nullspace_mode;
    std::uint64_t amgcl_nullspace_bytes = 0;
    std::string amgcl_assembly;
    std::int32_t csr_assembly_colors = 0;
    double csr_graph_seconds = 0.0;
    double csr_numeric_assembly_seconds = 0.0;
    std::uint64_t peak_working_set_bytes = 0;
    std::int32_t nodal_system_definitions = 0;
    std::int32_t transformed_nodes = 0;
    // Without a value the key is still written, as null.
    std::optional<std::array<std::array<double, 3>, 2>> transformed_node_bbox;
    std::int32_t geometry_checked_elements = 0;
    std::int32_t geometry_checked_hex8_elements = 0;
    std::int32_t geometry_checked_integration_points = 0;
    double min_initial_detJ = 0.0;
    std::int32_t min_initial_detJ_eid = 0;
    std::string out_asc2;
    std::string out_u_csv;
    std::string out_nt_csv;
    std::string out_log;
    std::string out_sta;
    // Neither write_summary_json nor write_sta writes these.
    std::vector<InputWarning> warnings;
};

}  // namespace quellarion
