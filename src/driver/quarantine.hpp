#pragma once
// Moving result files of earlier runs aside, so that a stale file is never
// taken for a result of the current run.
#include <ostream>
#include <string>
#include <vector>

#include "driver/failure_summary.hpp"

namespace quellarion {

// Moves every existing regular file of paths to the first free name of
// P.failed-stale, P.failed-stale.1 ... P.failed-stale.9999, reserving the name
// by hard link (or a copy that refuses to overwrite) before P is removed.
// A listed path that is the same file as one of inputs (by path_compare_key)
// is never moved. Never throws; failures are printed on log (standard error
// when null) and collected in the result.
ArtifactResult quarantine_exact_result_files(const std::vector<std::string>& paths,
                                             std::ostream* log,
                                             const std::vector<std::string>& inputs = {});

// Deletes every existing file of paths. Exceptions pass to the caller.
ArtifactResult remove_exact_result_files(const std::vector<std::string>& paths,
                                         std::ostream* log);

}  // namespace quellarion
