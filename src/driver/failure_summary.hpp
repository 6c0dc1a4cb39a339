#pragma once
// Failure artefacts: the FAILED summary JSON of a run and its fallback place
// under the temporary directory. These writers never throw; they report
// through ArtifactResult and an "[ERROR] " line on the log stream.
#include <ostream>
#include <string>

namespace quellarion {

struct FailureInfo;

// Outcome of writing or moving a run artefact.
struct ArtifactResult {
    bool ok = true;
    std::string path;     // the file written, or the first path a failure names
    std::string message;  // failure messages joined by "；"
};

// {false, path, action + " path=" + path + " detail=" + detail}, printed at once
// as "[ERROR] " + message on log (standard error when null).
ArtifactResult artifact_failure(const std::string& action, const std::string& path,
                                const std::string& detail, std::ostream* log);
// Adds one failure to a collected result.
void append_failure(ArtifactResult& into, const ArtifactResult& failure);

// Writes the failure summary at summary_path (in place, LF line ends).
ArtifactResult write_failed_summary_json(const std::string& summary_path,
                                         const std::string& inp_path,
                                         const std::string& name_prefix,
                                         const std::string& result_dir, const FailureInfo& info,
                                         std::ostream* log);

// Absolute path of the fallback directory (not created here).
std::string failed_summary_fallback_directory();

// Writes the summary at summary_path, else at fallback_path, else (fallback_path
// empty) at a freshly claimed place in the fallback directory.
ArtifactResult write_failed_summary_with_fallback(const std::string& summary_path,
                                                  const std::string& inp_path,
                                                  const std::string& name_prefix,
                                                  const std::string& result_dir,
                                                  const FailureInfo& info, std::ostream* log,
                                                  const std::string& fallback_path);

}  // namespace quellarion
