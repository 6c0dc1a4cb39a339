/*
 * Turns the options of a static run into lists of files by role, and starts the run inside
 * run_in_frame. The list built by named_solver_paths is the common source of the result,
 * custom-output, quarantine and conflict queries, so a new output belongs there first. solve works
 * on a normalised copy, fills in the summary and log paths, and only then builds the frame from
 * that copy. solve_inp is a thin layer over solve for callers that have just file names.
 */
#include "static/run_entry.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "base/path_util.hpp"
#include "static/solve_impl.hpp"

namespace quellarion {

namespace {

// An empty directory falls back to the relative path "Result", so the lists never join a file name
// to an empty directory.
std::string result_dir_or_default(const SolverOptions& o) {
    return o.result_dir.empty() ? std::string("Result") : o.result_dir;
}

// The per-frame displacement tables in the result directory (prefix + "_Step-"
// + k + "_U.csv", k as the run writes it), in ascending k. Their number varies
// from run to run, so a role cannot name them; an earlier run's tables must
// still not pass for this run's.
std::vector<std::string> existing_frame_table_paths(const SolverOptions& o) {
    const std::string dir = result_dir_or_default(o);
    const std::string head = path_stem(path_basename(o.input)) + "_Step-";
    const std::string tail = "_U.csv";
    // The number is kept beside the path because names sort wrongly as text: "_Step-10" would come
    // before "_Step-2".
    std::vector<std::pair<unsigned long long, std::string>> found;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable directory from throwing: the scan ends
    // and the tables found so far, perhaps none, are returned.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test comes first: it leaves at least one character between head and tail, so
        // the two cannot overlap and k[0] below exists. With head "beam_Step-", the name
        // "beam_Step-12_U.csv" gives k = "12".
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string k = name.substr(head.size(), name.size() - head.size() - tail.size());
        // Eighteen digits at most keep std::stoull within 64 bits. A leading zero is refused, so
        // "0" and "007" are not taken for tables of a run.
        if (k.size() > 18 || k[0] == '0' ||
            !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::stoull(k), path_join(dir, name));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> r;
    for (auto& [k, p] : found) r.push_back(std::move(p));
    return r;
}

}  // namespace

// The first flag is false for inputs, summary, log and manifest, and true for the other outputs.
// The second is true only for the three paths the options name directly. The queries below depend
// on these flags, so a wrong one changes what is moved aside or reported as a conflict.
std::vector<NamedSolverPath> named_solver_paths(const SolverOptions& o) {
    const std::string dir = result_dir_or_default(o);
    const std::string prefix = path_stem(path_basename(o.input));
    const auto in_dir = [&](const char* suffix) { return path_join(dir, prefix + suffix); };
    std::vector<NamedSolverPath> list;
    add_named_output_path(list, "input", o.input, false, false);
    add_named_output_path(list, "ntfield_input", o.ntfield_input, false, false);
    add_named_output_path(list, "msh_input", o.msh_input, false, false);
    add_named_output_path(list, "temp_input", o.temp_input, false, false);
    // The default names of summary and log must match those solve fills in, or the checks would
    // cover other files than the run is given.
    add_named_output_path(list, "summary",
                          o.summary_json.empty() ? in_dir(".summary.json") : o.summary_json,
                          false, false);
    add_named_output_path(list, "log", o.log.empty() ? in_dir(".log") : o.log, false, false);
    add_named_output_path(list, "live_manifest", in_dir(".results.json"), false, false);
    add_named_output_path(list, "default_asc2", in_dir(".asc2"), true, false);
    add_named_output_path(list, "default_u_csv", in_dir("_U.csv"), true, false);
    add_named_output_path(list, "default_nt_csv", in_dir("_NT.csv"), true, false);
    add_named_output_path(list, "default_ntfield", in_dir(".ntfield"), true, false);
    add_named_output_path(list, "default_t_csv", in_dir("_T.csv"), true, false);
    add_named_output_path(list, "default_peeq_csv", in_dir("_PEEQ.csv"), true, false);
    // Written by the run only in some cases; a stale copy must still not pass
    // for a result of this run.
    add_named_output_path(list, "default_contact_csv", in_dir("_CONTACT.csv"), true, false);
    add_named_output_path(list, "default_connector_csv", in_dir("_connector.csv"), true, false);
    add_named_output_path(list, "default_constraints_csv", in_dir("_constraints.csv"), true,
                          false);
    // These stand beside the default tables, not in place of them, so a stale default copy stays
    // listed even when a custom path is set.
    add_named_output_path(list, "out_asc2", o.out_asc2, true, true);
    add_named_output_path(list, "u_csv", o.u_csv, true, true);
    add_named_output_path(list, "nt_csv", o.nt_csv, true, true);
    add_named_output_path(list, "sta", in_dir(".sta"), true, false);
    return list;
}

std::vector<std::string> solver_input_paths(const SolverOptions& o) {
    std::vector<std::string> r;
    // Optional sources left empty are skipped; the others become absolute, so they no longer
    // depend on how the caller wrote them.
    for (const std::string* p : {&o.input, &o.ntfield_input, &o.msh_input, &o.temp_input}) {
        if (!p->empty()) r.push_back(path_absolute_normalized(*p, ""));
    }
    return r;
}

std::vector<std::string> solver_result_field_paths(const SolverOptions& o) {
    return unique_result_field_paths(named_solver_paths(o));
}

std::vector<NamedSolverPath> existing_external_solver_custom_paths(const SolverOptions& o) {
    return existing_external_custom_paths(named_solver_paths(o), result_dir_or_default(o));
}

std::vector<std::string> solver_quarantine_paths(const SolverOptions& o) {
    const std::vector<std::string> inputs = solver_input_paths(o);
    std::vector<std::string> r =
        output_quarantine_paths(named_solver_paths(o), result_dir_or_default(o), inputs);
    // Thousands of tables: each is looked up once among the listed keys.
    std::unordered_set<std::string> listed;
    // Inputs are entered first so that a per-frame table which this run reads, for example as
    // temp_input, is not moved aside before it is read.
    for (const std::string& x : inputs) listed.insert(path_compare_key(x));
    for (const std::string& x : r) listed.insert(path_compare_key(x));
    for (std::string& p : existing_frame_table_paths(o)) {
        // insert reports false for a key already present, which drops both inputs and files that
        // the role list has named.
        if (listed.insert(path_compare_key(p)).second) r.push_back(std::move(p));
    }
    return r;
}

bool summary_path_shared_with_other_role(const SolverOptions& o) {
    return summary_role_shared(named_solver_paths(o));
}

void check_solver_output_paths(const SolverOptions& o) {
    check_output_path_roles(named_solver_paths(o), result_dir_or_default(o));
}

SolveSummary solve(const SolverOptions& options, std::ostream* console, ParsedDeck* deck) {
    SolverOptions work = normalize_solver_options(options, "");
    const std::string prefix = path_stem(path_basename(work.input));
    // Both names must be set before the frame is built, since the role list and the frame's
    // summary path are taken from work.
    if (work.summary_json.empty())
        work.summary_json = path_join(work.result_dir, prefix + ".summary.json");
    if (work.log.empty()) work.log = path_join(work.result_dir, prefix + ".log");

    // The last member is a callback, so the directory is scanned when the frame asks for it, not
    // here. It holds work by reference; work is declared earlier and so outlives the frame.
    const RunFrame frame{work.input,        work.result_dir,          prefix,
                         work.summary_json, named_solver_paths(work), solver_input_paths(work),
                         [&work] { return solver_quarantine_paths(work); }};
    SolveSummary summary;
    // The result leaves the body through the captured summary; an exception that passes out of
    // run_in_frame skips the return.
    run_in_frame(frame, [&](LiveResults& live) { summary = solve_impl(work, console, &live, deck); });
    return summary;
}

std::string solve_inp(const std::string& deck_path, const std::string& asc2_path,
                      const std::string& ntfield_path) {
    SolverOptions o;
    o.input = deck_path;
    o.ntfield_input = ntfield_path;
    // The directory of the ASC2 file becomes the result directory, so the custom output lies
    // inside it and does not count as external: "out/a.asc2" puts the run's files in "out". An
    // empty path leaves both options at their defaults.
    if (!asc2_path.empty()) {
        o.out_asc2 = asc2_path;
        o.result_dir = path_dirname(asc2_path);
    }
    const SolveSummary summary = solve(o, &std::cout);
    return summary.out_asc2;
}

}  // namespace quellarion
