/*
 * Starts a static solve and lists the earlier result files to move aside for it. Options are
 * normalised and turned into paths, and the analysis then runs as a callback inside the run frame,
 * which supplies its live-results object and holds the function that makes the list. That list
 * joins the role-based files with the numbered tables found on disk, without repeats.
 */
#include "static/run/run_entry.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "base/path_util.hpp"
#include "static/run/static_analysis.hpp"

namespace quellarion {

namespace {

// The per-frame displacement tables in the result directory (frame_table(k),
// k as the run writes it), in ascending k. Their number varies from run to
// run, so a role cannot name them; an earlier run's tables must still not pass
// for this run's.
std::vector<std::string> existing_frame_table_paths(const RunPaths& paths) {
    const std::string head = paths.frame_table_head();
    const std::string tail = RunPaths::frame_table_tail();
    std::vector<std::pair<unsigned long long, std::string>> found;
    std::error_code ec;
    // The error-code forms do not throw: a missing or unreadable directory just ends the loop,
    // with the tables found so far.
    for (std::filesystem::directory_iterator it(paths.result_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must remain between head and tail, which also keeps k[0] valid
        // below.
        if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string k = name.substr(head.size(), name.size() - head.size() - tail.size());
        // Eighteen digits fit in unsigned long long, so stoull cannot overflow.
        if (k.size() > 18 || k[0] == '0' ||
            !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found.emplace_back(std::stoull(k), path_join(paths.result_dir, name));
    }
    // Sorted by number, so table 2 comes before table 10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> r;
    for (auto& [k, p] : found) r.push_back(std::move(p));
    return r;
}

}  // namespace

std::vector<std::string> solver_quarantine_paths(const RunPaths& paths) {
    std::vector<std::string> r = output_quarantine_paths(paths.roles, paths.result_dir, paths.inputs);
    // Thousands of tables: each is looked up once among the listed keys.
    std::unordered_set<std::string> listed;
    // Input keys go in first, so an input named like a frame table is not moved aside.
    for (const std::string& x : paths.inputs) listed.insert(path_compare_key(x));
    for (const std::string& x : r) listed.insert(path_compare_key(x));
    for (std::string& p : existing_frame_table_paths(paths)) {
        if (listed.insert(path_compare_key(p)).second) r.push_back(std::move(p));
    }
    return r;
}

SolveSummary solve(const SolverOptions& options, std::ostream* console, ParsedDeck* deck) {
    const SolverOptions work = normalize_solver_options(options, "");
    return solve(work, static_run_paths(work), console, deck);
}

SolveSummary solve(const SolverOptions& normalised, const RunPaths& paths, std::ostream* console,
                   ParsedDeck* deck) {
    const RunFrame frame{paths, [&paths] { return solver_quarantine_paths(paths); }};
    SolveSummary summary;
    run_in_frame(frame, [&](LiveResults& live) { summary = run_static_analysis(normalised, console, &live, deck); });
    return summary;
}

std::string solve_inp(const std::string& deck_path, const std::string& asc2_path,
                      const std::string& ntfield_path) {
    SolverOptions o;
    o.input = deck_path;
    o.ntfield_input = ntfield_path;
    // Without an ASC2 path the result directory keeps its default option value.
    if (!asc2_path.empty()) {
        o.out_asc2 = asc2_path;
        o.result_dir = path_dirname(asc2_path);
    }
    const SolveSummary summary = solve(o, &std::cout);
    return summary.out_asc2;
}

}  // namespace quellarion
