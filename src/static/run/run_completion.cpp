#include "static/run/run_completion.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "driver/cancel_request.hpp"
#include "driver/live_results.hpp"
#include "base/atomic_file.hpp"
#include "base/path_util.hpp"
#include "driver/resource_monitor.hpp"
#include "results/checked_output.hpp"
#include "results/csv_tables.hpp"
#include "results/invariants.hpp"
#include "results/solution_validation.hpp"
#include "results/summary_json.hpp"
#include "results/write_asc2.hpp"
#include "static/step/frame_retirement.hpp"

namespace quellarion {

namespace {

// The live frame files, when every frame of the run was published once and in
// order: the final file is then their bytes joined. Empty otherwise.
std::vector<std::string> published_frame_files(const RunState& run) {
    if (!run.publisher || run.frames.empty()) return {};
    const auto& published = run.publisher->frames;
    if (published.size() != run.frames.size() || run.published_frames.size() != run.frames.size()) return {};
    std::vector<std::string> files;
    for (std::size_t k = 0; k < published.size(); ++k) {
        if (run.published_frames[k] != k) return {};
        files.push_back(path_join(run.publisher->result_dir, published[k].file));
    }
    return files;
}

// Writes a group of result files and moves them into place together, so that
// their flushes to disk overlap. A failure inside the group (a cancel request
// included) first moves the files written before it, as if each had been moved
// when it was written; a failed move comes first, as it would have.
template <class Body>
void write_together(Body&& body) {
    std::vector<FileReplacement> moves;
    std::exception_ptr failure;
    {
        ReplacementRecorder recorder;
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        moves = recorder.take();
    }
    atomic_replace_files(moves);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

SolveSummary finish_static_run(RunState& run) {
    SolveSummary& sm = run.summary;
    const SolverOptions& opt = run.options;
    // Freeing the factorisation and the run's maxima count with the validation.
    const auto validation_start = std::chrono::steady_clock::now();
    run.factor.release_diagnostics_matrix();

    sm.n_inc = static_cast<std::int32_t>(run.frames.size());
    if (run.frames.empty()) {
        sm.max_u = run.run_max_u;
        sm.max_mises = run.run_max_mises;
        sm.max_peeq = run.run_max_peeq;
    } else {
        const FieldResult& last = run.frames.back();
        double mu = 0.0, ms = 0.0, mp = 0.0;
        // Three long walks through scattered map nodes: side by side.
#pragma omp parallel sections
        {
#pragma omp section
            for (const auto& [n, v] : last.nodal_u) mu = std::max(mu, std::hypot(v[0], v[1], v[2]));
#pragma omp section
            for (const auto& [n, s] : last.nodal_s) ms = std::max(ms, von_mises(s));
#pragma omp section
            // Element-nodal values first: nodal averages understate a local peak.
            for (const auto& [k, p] : last.elnodal_peeq) mp = std::max(mp, p);
        }
        if (mp == 0.0) {
            for (const auto& [n, p] : last.nodal_peeq) mp = std::max(mp, p);
        }
        sm.max_u = mu;
        sm.max_mises = ms;
        sm.max_peeq = mp;
    }

    const SolutionValidationReport report =
        check_run_frames(run, opt.small_deformation_limit);
    sm.characteristic_length = report.characteristic_length;
    sm.max_displacement_span = report.displacement_span;
    sm.max_deformation_ratio = report.deformation_ratio;
    sm.small_deformation_limit = report.limit;
    sm.max_linear_relative_residual = run.max_linear_residual;
    sm.min_sparse_relative_pivot = run.pivot_recorded ? run.min_sparse_pivot : 0.0;
    validate_summary_numbers({{"max_u", sm.max_u},
                              {"max_mises", sm.max_mises},
                              {"max_peeq", sm.max_peeq},
                              {"characteristic_length", sm.characteristic_length},
                              {"max_displacement_span", sm.max_displacement_span},
                              {"max_deformation_ratio", sm.max_deformation_ratio},
                              {"max_linear_relative_residual", sm.max_linear_relative_residual},
                              {"min_sparse_relative_pivot", sm.min_sparse_relative_pivot},
                              {"max_abs_T", sm.max_abs_T}});
    run.log(2, "solution_validation max_u=" + format_sci12(sm.max_u) +
                   " displacement_span=" + format_sci12(sm.max_displacement_span) +
                   " characteristic_length=" + format_sci12(sm.characteristic_length) +
                   " deformation_ratio=" + format_sci12(sm.max_deformation_ratio) +
                   " limit=" + format_sci12(sm.small_deformation_limit) +
                   " max_relative_residual=" + format_sci12(sm.max_linear_relative_residual) +
                   " min_sparse_relative_pivot=" + format_sci12(sm.min_sparse_relative_pivot));

    run.log(2, phase_line("solution_validation", seconds_since(validation_start),
                          process_peak_working_set_bytes()));
    const auto solve_end = std::chrono::steady_clock::now();
    const auto write_start = solve_end;
    // The last frame went to disk during the validation; the final file is made of it.
    if (run.publisher) run.publisher->settle();
    // A cancel request is honoured between the result files too; each file
    // is moved into place only when complete, so none is left cut off.
    const auto cancel_point = [&] { refuse_if_cancelled(opt.cancel_flag, "result_output"); };
    sm.out_asc2 = opt.out_asc2;
    if (opt.asc2_enabled && opt.legacy_asc2) {
        cancel_point();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> frame_files = published_frame_files(run);
        // Published in order, the frames were joined as they came.
        const std::string joined = frame_files.empty() ? std::string() : joined_asc2(run, frame_files.size());
        if (frame_files.empty()) {
            break_frame_join(run);
            frame_files = retired_asc2_parts(run);
        }
        if (!joined.empty()) {
            if (is_special_file(opt.out_asc2)) throw std::runtime_error("无法写入: " + opt.out_asc2);
            atomic_replace_file(joined, opt.out_asc2);
        } else if (!frame_files.empty()) {
            try {
                write_asc2_joined(opt.out_asc2, frame_files);
            } catch (...) {
                remove_asc2_parts(run);
                throw;
            }
            remove_asc2_parts(run);
        } else {
            write_asc2(opt.out_asc2, run.model, run.frames);
        }
        run.log(2, "wrote " + opt.out_asc2 + "  " + format_fixed6(seconds_since(t0)) + " s");
    }
    if (opt.csv_enabled && !run.frames.empty()) {
        sm.out_u_csv = opt.u_csv;
        sm.out_nt_csv = opt.nt_csv;
        const FieldResult& last = run.frames.back();
        write_together([&] {
            cancel_point();
            write_u_csv(opt.u_csv, run.model, last);
            cancel_point();
            write_t_csv(opt.nt_csv, run.model);
            if (run.frames.size() >= 2) {
                for (std::size_t k = 1; k <= run.frames.size(); ++k) {
                    cancel_point();
                    write_step_u_csv(run, k - 1);
                }
            }
            if (!last.elnodal_peeq.empty()) {
                cancel_point();
                write_peeq_csv(run.paths.peeq_csv, last);
            }
            if (!last.contact_cpres.empty() || !run.model.contact_pairs.empty()) {
                cancel_point();
                write_contact_csv(run.paths.contact_csv, run.model, last);
            }
        });
        run.log(2, "wrote " + opt.u_csv + " , " + opt.nt_csv);
    }
    if (run.connector_csv) {
        // Its rows came with the increments; the table takes its name now.
        cancel_point();
        finish_checked_output(*run.connector_csv, run.paths.connector_csv);
    }
    cancel_point();
    sm.status = "COMPLETED";
    sm.out_log = opt.log;
    sm.out_sta = run.paths.sta;
    sm.peak_working_set_bytes = std::max(sm.peak_working_set_bytes, process_peak_working_set_bytes());
    write_together([&] {
        write_summary_json(opt.summary_json, sm, opt.input);
        if (opt.sta_enabled) write_sta(run.paths.sta, sm);
    });
    run.log(2, phase_line("write_results", seconds_since(write_start), process_peak_working_set_bytes()));
    run.log(1, "[完成] 求解 " +
                   format_seconds(std::chrono::duration<double>(solve_end - run.solve_clock).count()) +
                   " | 总计 " + format_seconds(seconds_since(run.run_start)) + " | 峰值内存 " +
                   format_mib(sm.peak_working_set_bytes));
    run.log(1, "COMPLETED  result_dir=" + opt.result_dir);
    if (run.publisher) {
        const auto finish_start = std::chrono::steady_clock::now();
        run.publisher->finish("COMPLETED", "");
        run.log(2, phase_line("publish_finish", seconds_since(finish_start), process_peak_working_set_bytes()));
        run.log(1, "[输出] 增量结果发布用时 " + format_seconds(run.publisher->publish_seconds));
    }
    return sm;
}

}  // namespace quellarion
