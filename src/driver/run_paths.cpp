/*
 * Turns the options of a static or heat run into one RunPaths record. The folder and the deck's
 * stem are settled first, the default names are built from them, then each option either keeps its
 * own path or falls back to its default. The path fields keep the spelling they were given, while
 * the role table holds absolute, normalised copies, so the two should not be compared as plain
 * strings. Role order matters, because the frame's checks go through the table from the top.
 */
#include "driver/run_paths.hpp"

#include "base/path_util.hpp"

namespace quellarion {

namespace {

std::string given_or(const std::string& given, const std::string& fallback) {
    return given.empty() ? fallback : given;
}

// A deck's files in its result folder; each name is written here only.
struct DefaultFiles {
    std::string summary_json, log, live_manifest, asc2, u_csv, nt_csv, ntfield, t_csv, peeq_csv, contact_csv,
        connector_csv, constraints_csv, sta;
};

// Needs result_dir and name_prefix to be set already, so folder_and_stem must run first. Each
// suffix brings its own dot or underscore: with folder Result and stem beam, ".sta" gives
// Result/beam.sta and "_U.csv" gives Result/beam_U.csv.
DefaultFiles default_files(const RunPaths& p) {
    DefaultFiles d;
    d.summary_json = p.in_result_dir(".summary.json");
    d.log = p.in_result_dir(".log");
    d.live_manifest = p.in_result_dir(".results.json");
    d.asc2 = p.in_result_dir(".asc2");
    d.u_csv = p.in_result_dir("_U.csv");
    d.nt_csv = p.in_result_dir("_NT.csv");
    d.ntfield = p.in_result_dir(".ntfield");
    d.t_csv = p.in_result_dir("_T.csv");
    d.peeq_csv = p.in_result_dir("_PEEQ.csv");
    d.contact_csv = p.in_result_dir("_CONTACT.csv");
    d.connector_csv = p.in_result_dir("_connector.csv");
    d.constraints_csv = p.in_result_dir("_constraints.csv");
    d.sta = p.in_result_dir(".sta");
    return d;
}

RunPaths folder_and_stem(const std::string& input, const std::string& result_dir) {
    RunPaths p;
    p.input = input;
    p.result_dir = result_dir_or_default(result_dir);
    p.name_prefix = path_stem(path_basename(input));
    return p;
}

}  // namespace

// Shared with normalize_solver_options, so both agree on the default folder. A path that is
// already filled in comes back unchanged, which makes a second call harmless.
std::string result_dir_or_default(const std::string& result_dir) {
    return result_dir.empty() ? std::string("Result") : result_dir;
}

void add_named_output_path(std::vector<NamedOutputPath>& list, const std::string& role,
                           const std::string& path, bool result_field, bool custom_output) {
    if (path.empty()) return;
    list.push_back({role, path_absolute_normalized(path, ""), result_field, custom_output});
}

std::string RunPaths::in_result_dir(const std::string& suffix) const {
    return path_join(result_dir, name_prefix + suffix);
}

std::string RunPaths::frame_table_head() const { return name_prefix + "_Step-"; }

const char* RunPaths::frame_table_tail() { return "_U.csv"; }

// For stem beam and k = 12 the name is beam_Step-12_U.csv. The number is not padded, so sorting by
// name puts frame 10 before frame 2.
std::string RunPaths::frame_table(unsigned long long k) const {
    return path_join(result_dir, frame_table_head() + std::to_string(k) + frame_table_tail());
}

RunPaths static_run_paths(const SolverOptions& o) {
    RunPaths p = folder_and_stem(o.input, o.result_dir);
    const DefaultFiles d = default_files(p);
    p.summary_json = given_or(o.summary_json, d.summary_json);
    p.log = given_or(o.log, d.log);
    p.asc2 = given_or(o.out_asc2, d.asc2);
    // With CSV output off, a table the caller named is still kept; without a name the field stays
    // empty.
    p.u_csv = o.csv_enabled ? given_or(o.u_csv, d.u_csv) : o.u_csv;
    p.nt_csv = o.csv_enabled ? given_or(o.nt_csv, d.nt_csv) : o.nt_csv;
    p.sta = d.sta;
    p.peeq_csv = d.peeq_csv;
    p.contact_csv = d.contact_csv;
    p.connector_csv = d.connector_csv;
    p.constraints_csv = d.constraints_csv;

    std::vector<NamedOutputPath>& list = p.roles;
    add_named_output_path(list, "input", o.input, false, false);
    add_named_output_path(list, "ntfield_input", o.ntfield_input, false, false);
    add_named_output_path(list, "msh_input", o.msh_input, false, false);
    add_named_output_path(list, "temp_input", o.temp_input, false, false);
    // The summary, log and manifest are outputs but not result fields, so the list of result
    // fields to move aside leaves them out. They still have roles, so a clash with another file is
    // found.
    add_named_output_path(list, "summary", p.summary_json, false, false);
    add_named_output_path(list, "log", p.log, false, false);
    add_named_output_path(list, "live_manifest", d.live_manifest, false, false);
    // The default names are listed even when an option sends the output elsewhere, so that an old
    // file under the default name is still treated as a stale result.
    add_named_output_path(list, "default_asc2", d.asc2, true, false);
    add_named_output_path(list, "default_u_csv", d.u_csv, true, false);
    add_named_output_path(list, "default_nt_csv", d.nt_csv, true, false);
    add_named_output_path(list, "default_ntfield", d.ntfield, true, false);
    add_named_output_path(list, "default_t_csv", d.t_csv, true, false);
    add_named_output_path(list, "default_peeq_csv", d.peeq_csv, true, false);
    // Written by the run only in some cases; a stale copy must still not pass
    // for a result of this run.
    add_named_output_path(list, "default_contact_csv", d.contact_csv, true, false);
    add_named_output_path(list, "default_connector_csv", d.connector_csv, true, false);
    add_named_output_path(list, "default_constraints_csv", d.constraints_csv, true, false);
    add_named_output_path(list, "out_asc2", o.out_asc2, true, true);
    add_named_output_path(list, "u_csv", o.u_csv, true, true);
    add_named_output_path(list, "nt_csv", o.nt_csv, true, true);
    add_named_output_path(list, "sta", d.sta, true, false);

    // Empty options are skipped here as add_named_output_path skips them, so the list holds only
    // files that were really named.
    for (const std::string* in : {&o.input, &o.ntfield_input, &o.msh_input, &o.temp_input})
        if (!in->empty()) p.inputs.push_back(path_absolute_normalized(*in, ""));
    return p;
}

RunPaths heat_run_paths(const HeatOptions& o) {
    RunPaths p = folder_and_stem(o.input, o.result_dir);
    const DefaultFiles d = default_files(p);
    p.summary_json = given_or(o.summary_json, d.summary_json);
    p.log = o.log;
    p.asc2 = given_or(o.asc2_out, d.asc2);
    p.ntfield = given_or(o.ntfield_out, d.ntfield);
    p.t_csv = given_or(o.t_csv, d.t_csv);

    // The checks on these roles are the static run's (run_frame).
    std::vector<NamedOutputPath>& list = p.roles;
    add_named_output_path(list, "input", o.input, false, false);
    add_named_output_path(list, "summary", p.summary_json, false, false);
    add_named_output_path(list, "log", p.log, false, false);
    add_named_output_path(list, "live_manifest", d.live_manifest, false, false);
    add_named_output_path(list, "default_asc2", d.asc2, true, false);
    add_named_output_path(list, "default_ntfield", d.ntfield, true, false);
    add_named_output_path(list, "default_t_csv", d.t_csv, true, false);
    // A heat run has no path field set for these two tables, yet they carry the same stem. Listing
    // them as result fields keeps tables left by an earlier static run from standing beside the
    // new heat results.
    add_named_output_path(list, "default_u_csv", d.u_csv, true, false);
    add_named_output_path(list, "default_nt_csv", d.nt_csv, true, false);
    add_named_output_path(list, "asc2_out", o.asc2_out, true, true);
    add_named_output_path(list, "ntfield_out", o.ntfield_out, true, true);
    add_named_output_path(list, "t_csv", o.t_csv, true, true);

    // Taken as it stands, without the normalising of the static run, so the deck path must already
    // be absolute.
    p.inputs = {o.input};
    return p;
}

}  // namespace quellarion
