#pragma once
// The frame every analysis runs in: the checks on its files by role (named in
// run_paths), the refusal of two roles on one file, the result directory's
// lock, the live results, the moving aside of stale results and, on failure,
// the failure summary. The static and the heat run differ only in their role
// tables and their bodies.
#include <functional>
#include <string>
#include <vector>

#include "driver/run_paths.hpp"

namespace quellarion {

class LiveResults;

// Same file by path_compare_key; an empty path is never the same as anything.
bool same_output_path(const std::string& a, const std::string& b);

// The result-field paths of the roles, in role order, each file once.
std::vector<std::string> unique_result_field_paths(const std::vector<NamedOutputPath>& roles);

// Custom result outputs outside result_dir that already exist, in role order.
std::vector<NamedOutputPath> existing_external_custom_paths(const std::vector<NamedOutputPath>& roles,
                                                            const std::string& result_dir);

// Result files to move aside: every result field that is neither one of the
// protected files nor an existing custom output outside result_dir.
std::vector<std::string> output_quarantine_paths(const std::vector<NamedOutputPath>& roles,
                                                 const std::string& result_dir,
                                                 const std::vector<std::string>& protected_paths);

// Throws InputError OUTPUT_PATH_CONFLICT for the first two roles on one file,
// else for the first existing custom output outside result_dir.
void check_output_path_roles(const std::vector<NamedOutputPath>& roles, const std::string& result_dir);

// The first output role (inputs aside) whose path names a pipe, a device or
// a socket: no run writes there (opening one can wait for ever); null when none.
const NamedOutputPath* special_output_file(const std::vector<NamedOutputPath>& roles);

// Throws InputError OUTPUT_PATH_CONFLICT for special_output_file.
void refuse_special_output_files(const std::vector<NamedOutputPath>& roles);

// True when the "summary" role shares its file with another role.
bool summary_role_shared(const std::vector<NamedOutputPath>& roles);

struct RunFrame {
    RunPaths paths;  // input, result_dir, name_prefix, summary_json, roles and inputs are used
    // When set, lists the files to move aside in place of the roles' result
    // fields; asked again on failure, as the run may have written more.
    std::function<std::vector<std::string>()> quarantine_list;
};

// Takes the lock, checks the roles, removes the temporaries a killed run of
// the deck left, moves stale results aside (the summary first), opens the live
// results and runs the body. The body closes the manifest when it ends well.
// On any failure: manifest "FAILED", temporaries removed, stale results moved
// aside again, failure summary written, exception rethrown; a busy lock passes
// untouched. Should the cancel watchdog end the process meanwhile, it leaves
// the same record.
void run_in_frame(const RunFrame& frame, const std::function<void(LiveResults&)>& body);

}  // namespace quellarion
