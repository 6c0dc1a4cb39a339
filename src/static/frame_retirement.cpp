#include "static/frame_retirement.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/path_util.hpp"
#include "driver/live_results.hpp"
#include "results/csv_tables.hpp"
#include "results/write_asc2.hpp"

namespace quellarion {

namespace {

// mesh: the run model's nodes and elements (a step's working model holds
// them while the step runs).
FrameChecks& checks_of(RunState& run, const Model& mesh) {
    if (!run.retired.checks) run.retired.checks = std::make_unique<FrameChecks>(mesh);
    return *run.retired.checks;
}


// Frame k's fields go; its time and increment stay. Only when the final
// ASC2 file can reread the frame from its published file, or wants none.
void retire(RunState& run, const Model& mesh, std::size_t k) {
    RetiredFrames& r = run.retired;
    const SolverOptions& opt = run.options;
    if (r.publication.size() <= k) r.publication.resize(k + 1, RetiredFrames::whole);
    if (r.u_tables.size() <= k) r.u_tables.resize(k + 1);
    std::size_t publication = RetiredFrames::whole;
    if (!run.published_frames.empty() && run.published_frames.back() == k)
        publication = run.published_frames.size() - 1;
    const bool asc2_wanted = opt.asc2_enabled && opt.legacy_asc2;
    if (asc2_wanted && publication == RetiredFrames::whole) return;
    FieldResult& frame = run.frames[k];
    bool table_kept = false;
    if (opt.csv_enabled) {
        // A run of several frames writes a table per frame at its end. The
        // table waits under its temporary name, which a later run of the deck
        // clears when this one is killed.
        const std::string spool = temporary_path_for(step_u_csv_path(run, k));
        try {
            write_u_csv(spool, mesh, frame);
            r.spooled.push_back(spool);
            r.u_tables[k] = spool;
        } catch (const std::exception&) {
            // The displacements stay: the final writer meets the fault again,
            // at its own time and in its own words.
            ::unlink(spool.c_str());
            table_kept = true;
        }
    }
    r.publication[k] = publication;
    r.bare.resize(std::max(r.bare.size(), k + 1), 0);
    r.bare[k] = 1;
    FieldResult bare;
    bare.time = frame.time;
    bare.increment = frame.increment;
    if (table_kept) bare.nodal_u = std::move(frame.nodal_u);
    frame = std::move(bare);
}

bool is_retired(const RunState& run, std::size_t k) {
    return k < run.retired.bare.size() && run.retired.bare[k] != 0;
}

// The publication that stands for frame k, or whole.
std::size_t publication_of(const RunState& run, std::size_t k) {
    if (k < run.retired.publication.size()) return run.retired.publication[k];
    if (k + 1 == run.frames.size() && !run.published_frames.empty() && run.published_frames.back() == k)
        return run.published_frames.size() - 1;
    return RetiredFrames::whole;
}

}  // namespace

RetiredFrames::~RetiredFrames() {
    for (const std::string& path : spooled) ::unlink(path.c_str());
}

const FieldResult& keep_frame(RunState& run, const Model& mesh, FieldResult frame) {
    run.frames.push_back(std::move(frame));
    FrameChecks& checks = checks_of(run, mesh);
    while (checks.count() < run.frames.size()) checks.add(run.frames[checks.count()]);
    if (run.frames.size() >= 2) retire(run, mesh, run.frames.size() - 2);
    return run.frames.back();
}

SolutionValidationReport check_run_frames(RunState& run, double limit) {
    FrameChecks& checks = checks_of(run, run.model);
    while (checks.count() < run.frames.size()) checks.add(run.frames[checks.count()]);
    return checks.finish(run.model, limit);
}

std::vector<std::string> retired_asc2_parts(RunState& run) {
    bool any = false;
    for (std::size_t k = 0; k < run.frames.size(); ++k) any = any || is_retired(run, k);
    if (!any || !run.publisher) return {};
    const auto& published = run.publisher->frames;
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const std::size_t j = publication_of(run, k);
        if (j < published.size()) {
            parts.push_back(path_join(run.publisher->result_dir, published[j].file));
            continue;
        }
        // Never published: the frame is whole and is written beside the final file.
        const std::string part = temporary_path_for(run.options.out_asc2) + "." + std::to_string(k + 1);
        run.retired.spooled.push_back(part);
        write_asc2_frame(part, run.model, run.frames[k]);
        parts.push_back(part);
    }
    return parts;
}

void remove_asc2_parts(RunState& run) {
    std::vector<std::string> kept;
    for (const std::string& path : run.retired.spooled) {
        if (path.rfind(temporary_path_for(run.options.out_asc2) + ".", 0) == 0) ::unlink(path.c_str());
        else kept.push_back(path);
    }
    run.retired.spooled = std::move(kept);
}

std::string step_u_csv_path(const RunState& run, std::size_t k) {
    return run.paths.frame_table(k + 1);
}

void write_step_u_csv(RunState& run, std::size_t k) {
    const std::string path = step_u_csv_path(run, k);
    if (k < run.retired.u_tables.size() && !run.retired.u_tables[k].empty()) {
        atomic_replace_file(run.retired.u_tables[k], path);
        return;
    }
    write_u_csv(path, run.model, run.frames[k]);
}

}  // namespace quellarion
