/*
 * Turns a SolveSummary into two text files, a JSON object and a short status file of "KEY: value"
 * lines. For the JSON, each member passes through an add overload of JsonLines, which collects the
 * lines in memory, and the file is opened only when the text is complete. Paths have their
 * backslashes replaced before they are quoted, other strings are only quoted, and non-finite
 * numbers become null. The status file is streamed directly, without quoting. Both end in
 * finish_checked_output, so that a failed write is reported.
 */
#include "results/summary_json.hpp"

#include <cmath>
#include <cstdint>

#include "base/json_quote.hpp"
#include "results/checked_output.hpp"
#include "base/number_format.hpp"
#include "results/solve_summary.hpp"

namespace quellarion {

namespace {

// nan and inf are not JSON; a reader must never choke on the whole file.
std::string json_double(double v) { return std::isfinite(v) ? format_general(v, 12) : "null"; }

// A path may legally hold a quote or a control byte; quote() keeps the file valid
// JSON and changes nothing in ordinary paths.
std::string json_path(const std::string& p) { return quote(escape_json_path(p)); }

// Collects the lines of one flat JSON object. Keys are copied as they are, so they must need no
// escaping, and the string overload takes a value that is already JSON text. A repeated key would
// be written twice.
class JsonLines {
public:
    void add(const char* key, const std::string& value) {
        // The comma goes in front of each line but the first, so the last line has none after it,
        // which JSON would not allow.
        if (!text_.empty()) text_ += ",\n";
        text_ += "  \"";
        text_ += key;
        text_ += "\": ";
        text_ += value;
    }
    void add(const char* key, double v) { add(key, json_double(v)); }
    void add(const char* key, std::int32_t v) { add(key, std::to_string(v)); }
    void add(const char* key, std::uint64_t v) { add(key, std::to_string(v)); }
    // The std::string around the literal picks the string overload; a bare const char* would
    // convert to bool first and this method would call itself without end.
    void add(const char* key, bool v) { add(key, std::string(v ? "true" : "false")); }
    // With no line added the result is still a valid, empty object.
    std::string str() const { return "{\n" + text_ + "\n}\n"; }

private:
    std::string text_;
};

}  // namespace

// Must run before quote(): afterwards it would also turn the backslashes of quote's own escapes
// into slashes. C:\run\a.inp becomes C:/run/a.inp. In UTF-8 the backslash byte is never part of a
// longer character, so going byte by byte leaves other text whole.
std::string escape_json_path(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// The order of the add calls is the order of the keys in the file. Each key is added on every run,
// so a reader finds the same set whatever solver or output was used.
void write_summary_json(const std::string& path, const SolveSummary& s,
                        const std::string& input_path) {
    JsonLines j;
    j.add("inp", json_path(input_path));
    j.add("name_prefix", json_path(s.name_prefix));
    j.add("result_dir", json_path(s.result_dir));
    // Quoted without the path step, so a backslash in the status would be kept.
    j.add("status", quote(s.status));
    j.add("cpus", s.cpus);
    j.add("n_nodes", s.n_nodes);
    j.add("n_elems", s.n_elems);
    j.add("ndof", s.ndof);
    j.add("n_fixed", s.n_fixed);
    j.add("n_cload", s.n_cload);
    j.add("n_inc", s.n_inc);
    j.add("n_inc_above_tolerance", s.n_inc_above_tolerance);
    j.add("max_u", s.max_u);
    j.add("max_mises", s.max_mises);
    j.add("max_peeq", s.max_peeq);
    j.add("characteristic_length", s.characteristic_length);
    j.add("max_displacement_span", s.max_displacement_span);
    j.add("max_deformation_ratio", s.max_deformation_ratio);
    j.add("small_deformation_limit", s.small_deformation_limit);
    j.add("max_linear_relative_residual", s.max_linear_relative_residual);
    j.add("min_sparse_relative_pivot", s.min_sparse_relative_pivot);
    j.add("linear_relative_residual_limit", s.linear_relative_residual_limit);
    j.add("tie_constraint_seconds", s.tie_constraint_seconds);
    j.add("sparse_assembly_seconds", s.sparse_assembly_seconds);
    j.add("sparse_factor_seconds", s.sparse_factor_seconds);
    j.add("sparse_solve_seconds", s.sparse_solve_seconds);
    j.add("field_recovery_seconds", s.field_recovery_seconds);
    j.add("sparse_triplets", s.sparse_triplets);
    j.add("sparse_matrix_nonzeros", s.sparse_matrix_nonzeros);
    j.add("sparse_factor_nonzeros", s.sparse_factor_nonzeros);
    j.add("amgcl_iterations", s.amgcl_iterations);
    j.add("amgcl_estimated_residual", s.amgcl_estimated_residual);
    j.add("sparse_csr_conversion_seconds", s.sparse_csr_conversion_seconds);
    j.add("amgcl_setup_seconds", s.amgcl_setup_seconds);
    j.add("amgcl_iteration_seconds", s.amgcl_iteration_seconds);
    j.add("amgcl_residual_check_seconds", s.amgcl_residual_check_seconds);
    j.add("sparse_csr_offset_bytes", s.sparse_csr_offset_bytes);
    j.add("amgcl_solver_bytes", s.amgcl_solver_bytes);
    j.add("amgcl_block_size", s.amgcl_block_size);
    j.add("amgcl_diagonal_scaling", s.amgcl_diagonal_scaling);
    j.add("amgcl_nullspace_cols", s.amgcl_nullspace_cols);
    j.add("amgcl_nullspace_mode", quote(s.amgcl_nullspace_mode));
    j.add("amgcl_nullspace_bytes", s.amgcl_nullspace_bytes);
    j.add("amgcl_assembly", quote(s.amgcl_assembly));
    j.add("csr_assembly_colors", s.csr_assembly_colors);
    j.add("csr_graph_seconds", s.csr_graph_seconds);
    j.add("csr_numeric_assembly_seconds", s.csr_numeric_assembly_seconds);
    j.add("peak_working_set_bytes", s.peak_working_set_bytes);
    j.add("max_abs_T", s.max_abs_T);
    j.add("nodal_system_definitions", s.nodal_system_definitions);
    j.add("transformed_nodes", s.transformed_nodes);
    j.add("geometry_checked_elements", s.geometry_checked_elements);
    j.add("geometry_checked_hex8_elements", s.geometry_checked_hex8_elements);
    j.add("geometry_checked_integration_points", s.geometry_checked_integration_points);
    j.add("min_initial_detJ", s.min_initial_detJ);
    j.add("min_initial_detJ_eid", s.min_initial_detJ_eid);
    if (s.transformed_node_bbox) {
        const auto& b = *s.transformed_node_bbox;
        // Builds the nested array by hand, as JsonLines knows only single values: six numbers a to
        // f give [[a, b, c], [d, e, f]]. A non-finite one becomes null in its place.
        std::string box = "[";
        for (int c = 0; c < 2; ++c) {
            if (c) box += ", ";
            box += '[';
            for (int i = 0; i < 3; ++i) {
                if (i) box += ", ";
                box += json_double(b[c][i]);
            }
            box += ']';
        }
        box += ']';
        j.add("transformed_node_bbox", box);
    } else {
        // As a bare literal, "null" would go to the bool overload and be written as true.
        j.add("transformed_node_bbox", std::string("null"));
    }
    j.add("out_asc2", json_path(s.out_asc2));
    j.add("out_u_csv", json_path(s.out_u_csv));
    j.add("out_nt_csv", json_path(s.out_nt_csv));
    j.add("out_log", json_path(s.out_log));
    j.add("out_sta", json_path(s.out_sta));

    // The whole text is built before this, so an exception while formatting leaves an existing
    // file untouched.
    std::ofstream out = open_checked_output(path);
    out << j.str();
    finish_checked_output(out, path);
}

// Strings go out raw: backslashes stay, and a line break in the prefix or the directory would add
// a line to the file.
void write_sta(const std::string& path, const SolveSummary& s) {
    std::ofstream out = open_checked_output(path);
    out << "DOZERU_DOR\n"
        << "STATUS: " << s.status << "\n"
        << "PREFIX: " << s.name_prefix << "\n"
        << "NODES: " << s.n_nodes << "\n"
        << "ELEMENTS: " << s.n_elems << "\n"
        << "NDOF: " << s.ndof << "\n"
        << "INCREMENTS: " << s.n_inc << "\n"
        << "MAX_U: " << format_scientific(s.max_u, 6) << "\n"
        << "RESULT_DIR: " << s.result_dir << "\n";
    finish_checked_output(out, path);
}

}  // namespace quellarion
