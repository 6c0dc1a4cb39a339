/*
 * Anchors a static run's paths in two stages: the working directory is made absolute first, then
 * the base directory below it. With working directory /w and base_dir out, input a.inp becomes
 * /w/a.inp but log run.log becomes /w/out/run.log.
 */
#include "driver/solver_options.hpp"

#include "base/path_util.hpp"
#include "driver/run_paths.hpp"

namespace quellarion {

SolverOptions normalize_solver_options(const SolverOptions& options,
                                       const std::string& caller_cwd) {
    const std::string current = path_current_directory();
    const std::string work =
        caller_cwd.empty() ? current : path_absolute_normalized(caller_cwd, current);
    SolverOptions r = options;
    const std::string base =
        options.base_dir.empty() ? work : path_absolute_normalized(options.base_dir, work);
    if (!r.base_dir.empty()) r.base_dir = base;
    r.input = path_absolute_normalized(options.input, work);
    r.result_dir = path_absolute_normalized(
        result_dir_or_default(options.result_dir), base);
    for (std::string* p : {&r.out_asc2, &r.ntfield_input, &r.msh_input, &r.temp_input,
                           &r.u_csv, &r.nt_csv, &r.summary_json, &r.log}) {
        // Empty stays empty, because static_run_paths reads that as "use the default".
        if (!p->empty()) *p = path_absolute_normalized(*p, base);
    }
    return r;
}

}  // namespace quellarion
