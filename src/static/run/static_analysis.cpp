/*
 * Runs a static analysis from options to summary. Both public entries differ only in where the
 * model comes from and meet in a wrapper that settles deferred frame writes around the main body.
 * The body opens the log, obtains and checks the model, maps temperatures, numbers the unknowns,
 * closes the constraints, and takes the steps in order on the linear or the incremental path. One
 * RunState carries everything between these stages, so their order matters: contact adjustment
 * precedes the geometry check, and mapped temperatures must be in the first step before the step
 * state is seeded.
 */
#include "static/run/static_analysis.hpp"

#include <omp.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/input_diagnostics.hpp"
#include "contact/integration/contact_pair_adjust.hpp"
#include "contact/integration/small_sliding_anchors.hpp"
#include "driver/cancel_request.hpp"
#include "driver/developer_switches.hpp"
#include "driver/live_results.hpp"
#include "driver/parsed_deck.hpp"
#include "base/path_util.hpp"
#include "driver/resource_monitor.hpp"
#include "elements/shapes/geometry_checks.hpp"
#include "fields/step_temperatures.hpp"
#include "fields/temperature_sources.hpp"
#include "input/deck/inp_parser.hpp"
#include "model/model_queries.hpp"
#include "base/solution_error.hpp"
#include "results/checked_output.hpp"
#include "results/summary_json.hpp"
#include "solvers/multigrid_module.hpp"
#include "static/run/increment_loop.hpp"
#include "static/run/linear_step.hpp"
#include "static/state/run_log.hpp"
#include "static/run/run_completion.hpp"
#include "static/state/run_state.hpp"
#include "static/step/step_path.hpp"
#include "static/step/step_setup.hpp"
#include "static/run/contact_configuration_check.hpp"
#include "structural/structural_sections.hpp"

// Present when OpenBLAS is the BLAS loaded; absent (null) with any other.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace quellarion {

namespace {

std::string sci12(double v) { return format_sci12(v); }

// MKL and MUMPS requests throw whatever the model. The body calls this before it creates the
// result directory or opens the log, so a refused backend costs no work there.
void refuse_unavailable_backend(SparseBackend backend) {
    if (backend == SparseBackend::mkl) {
        throw SolutionValidationError(SolutionErrorCode::DIRECT_BACKEND_UNAVAILABLE,
                                      "请求 MKL-PARDISO，但当前构建未包含该直接法后端");
    }
    if (backend == SparseBackend::mumps) {
        throw SolutionValidationError(SolutionErrorCode::DIRECT_BACKEND_UNAVAILABLE,
                                      "请求 MUMPS 顺序后端，但当前构建未包含该直接法后端");
    }
    // The multigrid module is loaded here, so that a missing one stops the run
    // before any work rather than at its first solve.
    if (backend == SparseBackend::amgcl) multigrid_module_entry();
}

// The switches that were set go to the .log (not to its console echo), so that
// a result says under which switches it was made; nothing when none is set.
void log_developer_switches(const RunState& run) {
    const std::vector<std::string> lines = developer_switch_log_lines(run.switches);
    // The lines go past run.log, so the verbosity is tested here. The logger's primary stream must
    // be set before the call, or nothing is written.
    if (lines.empty() || run.logger.verbosity < 1 || run.logger.primary == nullptr) return;
    for (const std::string& line : lines) *run.logger.primary << line << '\n';
    run.logger.primary->flush();
}

Model read_model(RunState& run) {
    const std::string& deck = run.options.input;
    if (!path_exists_file(deck)) throw std::runtime_error("找不到输入文件: " + deck);
    try {
        // An InputError already carries its diagnostic and passes unchanged; any other standard
        // exception is converted to an input error with the deck's path at hand.
        return parse_inp(deck, UnsolvedRecords::refuse, run.switches.input);
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& e) {
        throw make_parse_input_error(e, deck);
    }
}

// Writes one row for each master term of a constrained equation. Equations are numbered by node
// index times dofs per node, plus dof minus one, and the master columns invert this. With 3 dofs
// per node, node index 2 and dof 3 give equation 8; going back, 8 / 3 is index 2 and 8 % 3 + 1 is
// dof 3.
void write_constraint_dump(RunState& run) {
    const std::string& path = run.paths.constraints_csv;
    // Under its temporary name until complete, as every result table.
    std::ofstream f;
    // A table that cannot be opened is skipped and the run goes on. Other kinds of exception still
    // pass through.
    try {
        f = open_checked_output(path);
    } catch (const std::runtime_error&) {
        return;
    }
    f << "slave_node,slave_dof,master_node,master_dof,weight\n";
    const DofMap& m = run.dof_map;
    const int dpn = m.dofs_per_node;
    for (std::size_t i = 0; i < m.node_ids.size(); ++i) {
        for (int d = 1; d <= dpn; ++d) {
            const int eq = static_cast<int>(i) * dpn + d - 1;
            if (!run.constraints.is_constrained(eq)) continue;
            for (const auto& [master, w] : run.constraints.resolve(eq)) {
                // A negative master, or one beyond the node list, has no node id to print. A
                // constrained equation with no other terms therefore leaves no row.
                if (master < 0) continue;
                const std::size_t mi = static_cast<std::size_t>(master / dpn);
                if (mi >= m.node_ids.size()) continue;
                f << m.node_ids[i] << ',' << d << ',' << m.node_ids[mi] << ',' << (master % dpn) + 1
                  << ',' << sci12(w) << '\n';
            }
        }
    }
    finish_checked_output(f, path);
    run.log(1, "wrote " + path);
}

// Looks at the model's own loads and then at those of each step. An entry counts by being present,
// whatever its magnitude. Temperatures are not looked at, so a purely thermal model does not
// trigger the support refusal in the body.
bool run_has_mechanical_load(const Model& m) {
    if (!m.cload_values.empty() || !m.body_forces.empty() || !m.face_pressures.empty()) return true;
    for (const StepDef& s : m.steps) {
        if (!s.cloads.empty() || !s.body_forces.empty() || !s.face_pressures.empty()) return true;
    }
    return false;
}

// Tells whether the input gives any boundary entry at all, on the model or in a step. It does not
// judge whether the supports are enough to hold the body.
bool run_has_user_support(const Model& m) {
    if (!m.base_boundary_values.empty() || !m.boundary_values.empty()) return true;
    for (const StepDef& s : m.steps) {
        if (!s.boundaries.empty()) return true;
    }
    return false;
}

// Only the value 1 counts, and one such step is enough to lift the support requirement for the
// whole run.
bool run_uses_inertia_relief(const Model& m) {
    for (const StepDef& s : m.steps) {
        if (s.inertia_relief == 1) return true;
    }
    return false;
}

// Where the run's model comes from: the deck named by the options (both null),
// a caller's model to copy, or a deck the entry has read already to take over.
struct ModelSource {
    // The entries below set at most one of these two pointers. The borrowed model is copied and
    // stays as the caller left it; the handed one is moved out. Were both set, the body would take
    // the handed one.
    const Model* borrowed = nullptr;
    ParsedDeck* handed = nullptr;
    const IncrementTestHooks* hooks = nullptr;  // tests only
};

}  // namespace

static SolveSummary run_static(const SolverOptions& options, std::ostream* console,
                               LiveResults* publisher, ModelSource source);

SolveSummary run_static_analysis(const SolverOptions& options, std::ostream* console,
                        LiveResults* publisher, ParsedDeck* deck) {
    // A deck object whose model is empty counts as no deck, so the input file is read instead.
    return run_static(options, console, publisher, {nullptr, deck && deck->model ? deck : nullptr});
}

SolveSummary run_static_analysis_with_model(const SolverOptions& options, std::ostream* console,
                                   LiveResults* publisher, const Model* given_model,
                                   const IncrementTestHooks* hooks) {
    // A null model is allowed here too: the deck named in the options is then parsed.
    return run_static(options, console, publisher, {given_model, nullptr, hooks});
}

static SolveSummary run_static_body(const SolverOptions& options, std::ostream* console,
                                    LiveResults* publisher, ModelSource source);

// A frame's flush to disk runs beside the rest of the run. Whatever ends the
// run, that frame is settled first, and its failure, which came first, is the
// run's failure, as when it was waited for at once.
static SolveSummary run_static(const SolverOptions& options, std::ostream* console,
                               LiveResults* publisher, ModelSource source) {
    // Deferral belongs to the publisher, so without one there is nothing to settle.
    if (!publisher) return run_static_body(options, console, publisher, source);
    struct Deferral {
        LiveResults& live;
        explicit Deferral(LiveResults& l) : live(l) { live.defer_frame_commits(true); }
        ~Deferral() {
            // Runs on success and on failure alike, before deferral is switched off. The result is
            // dropped because the code below has already asked for it, and a destructor that threw
            // during unwinding would end the process.
            static_cast<void>(live.settle_quietly());
            live.defer_frame_commits(false);
        }
    } deferral(*publisher);
    try {
        SolveSummary summary = run_static_body(options, console, publisher, source);
        // Settled inside the try, so that a failure reported here goes through the same handler
        // and the summary is not returned.
        publisher->settle();
        return summary;
    } catch (...) {
        // A failed frame replaces the body's exception; with no such failure, the body's own
        // exception goes on unchanged.
        if (std::exception_ptr failure = publisher->settle_quietly()) std::rethrow_exception(failure);
        throw;
    }
}

static SolveSummary run_static_body(const SolverOptions& options, std::ostream* console,
                                    LiveResults* publisher, ModelSource source) {
    // With a model in hand the deck file need not exist. Its name still appears in the log and the
    // summary.
    const bool given_model = source.borrowed || source.handed;
    // The entry's read counts as this run's, not as start-up.
    const double handed_read_s = source.handed ? source.handed->read_seconds : 0.0;
    // On the heap so that the end of the function can let go of it without running its destructor.
    // The kernels receive pointers to members of this object below, so it must stay at one
    // address.
    auto run_holder = std::make_unique<RunState>();
    RunState& run = *run_holder;
    run.run_start = std::chrono::steady_clock::now();
    // A copy, because the resolved paths are written back into it further down; the caller's
    // options stay as they were.
    run.options = options;
    // Switches given by the caller replace those of the process. They must be settled before the
    // kernel context is derived from them.
    run.switches = options.developer_switches ? *options.developer_switches : read_process_developer_switches();
    run.kernels = kernel_context_of(run.switches);
    run.increment_hooks = source.hooks;
    run.kernels.creep_clock = &run.creep_clock;
    run.kernels.spring_continuation = &run.spring_continuation;
    run.kernels.step_state = &run.step_kernel_state;
    run.console = console ? console : &std::cout;
    run.publisher = publisher;
    SolveSummary& sm = run.summary;
    SolverOptions& opt = run.options;

    // A thread count of zero or less leaves OpenMP's setting alone. The summary records the
    // resulting maximum, not the number asked for.
    if (opt.threads >= 1) omp_set_num_threads(opt.threads);
    sm.cpus = omp_get_max_threads();
    // One thread count for our loops and the factorisation's BLAS.
    if (openblas_set_num_threads) openblas_set_num_threads(sm.cpus);
    // Stands until the check-only branch or finish_static_run replaces it, so the state of an
    // unfinished run never reads as completed.
    sm.status = "FAILED";
    refuse_unavailable_backend(opt.sparse_backend);

    // The resolved names are copied back into the options, so code that reads the options and code
    // that reads run.paths name the same files.
    run.paths = static_run_paths(opt);
    sm.name_prefix = run.paths.name_prefix;
    opt.result_dir = run.paths.result_dir;
    if (!ensure_dir(opt.result_dir)) throw std::runtime_error("无法创建结果目录: " + opt.result_dir);
    sm.result_dir = opt.result_dir;
    opt.out_asc2 = run.paths.asc2;
    opt.u_csv = run.paths.u_csv;
    opt.nt_csv = run.paths.nt_csv;
    opt.summary_json = run.paths.summary_json;
    opt.log = run.paths.log;

    run.log_file = std::make_unique<std::ofstream>();
    if (prepare_in_place_file(opt.log)) run.log_file->open(opt.log, std::ios::binary | std::ios::trunc);
    // If the preparation failed, open was not called and the stream carries no error flag. The
    // is_open test is what catches that case.
    if (!*run.log_file || !run.log_file->is_open()) throw std::runtime_error("无法打开日志: " + opt.log);
    // The logger only borrows its streams. The run keeps the log file, which must be open before
    // the first line is logged.
    run.logger.verbosity = opt.verbosity;
    run.logger.primary = run.log_file.get();
    run.logger.secondary = opt.echo_to_console ? run.console : nullptr;

    run.log(1, "=== Quellarion | 静力分析 ===");
    run.log(1, "输入: " + opt.input);
    run.log(1, "输出: " + opt.result_dir);
    log_developer_switches(run);

    if (!given_model && !path_exists_file(opt.input)) {
        throw std::runtime_error("找不到输入文件: " + opt.input);
    }
    // The entry's reading time is taken off the start-up and given to read_model. If 1.5 s have
    // passed and 1.2 s of them went into reading, start-up shows 0.3 s. The clamp keeps the figure
    // from going below zero.
    run.log(2, phase_line("startup", std::max(0.0, process_elapsed_seconds() - handed_read_s),
                          process_peak_working_set_bytes()));
    run.log(1, "[预处理] 开始读取模型");
    // Set back by the time already spent reading, so that 1.2 s spent there count as part of this
    // phase. Without a handed deck the shift is zero.
    const auto parse_start = std::chrono::steady_clock::now() -
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(handed_read_s));
    if (source.handed) {
        run.model = std::move(*source.handed->model);
        // The emptied model is removed, so a second run with the same deck object finds none and
        // reads the file rather than using a moved-from model.
        source.handed->model.reset();
    } else {
        run.model = source.borrowed ? *source.borrowed : read_model(run);
    }
    Model& model = run.model;
    if (model.elements.empty()) {
        throw InputError(InputDiagnostic{
            InputErrorCode::INVALID_INPUT, "*ELEMENT", "", opt.input, 0,
            "输入没有任何单元，无法求解（可能是 *INCLUDE 片段或依赖其他作业的文件）"});
    }
    // Beam and truss sections that fall back to a default value say so once per set.
    for (InputWarning& w : structural_section_warnings(model)) model.warnings.push_back(std::move(w));
    // Copied after the section warnings were added, so the summary and the log carry the same
    // list.
    sm.warnings = model.warnings;
    for (const InputWarning& w : model.warnings) {
        // An unknown place is written as null: an empty source, or a line number below 1.
        run.warn("[WARN] keyword=" + w.keyword + " source=" + (w.source.empty() ? "null" : w.source) +
                       " line=" + (w.line >= 1 ? std::to_string(w.line) : std::string("null")) +
                       " detail=" + w.message);
    }

    run.log(2, phase_line("read_model", seconds_since(parse_start), process_peak_working_set_bytes()));
    // Publishing the model file is preprocessing: it counts in that phase.
    const auto pre_start = std::chrono::steady_clock::now();
    if (publisher) publisher->set_model(model);
    sm.n_nodes = static_cast<std::int32_t>(model.nodes.size());
    sm.n_elems = static_cast<std::int32_t>(model.elements.size());
    sm.nodal_system_definitions = model.system_count;
    sm.transformed_nodes = model.transformed_node_count;
    if (model.transformed_box_valid) {
        const auto& b = model.transformed_box;
        // The flat box of six numbers becomes two corners: the first three values and the last
        // three.
        sm.transformed_node_bbox = std::array<std::array<double, 3>, 2>{
            std::array<double, 3>{b[0], b[1], b[2]}, std::array<double, 3>{b[3], b[4], b[5]}};
    }
    if (sm.nodal_system_definitions >= 1) {
        std::ostringstream os;
        os << "nodal_system_definitions=" << sm.nodal_system_definitions
           << " transformed_nodes=" << sm.transformed_nodes;
        if (sm.transformed_node_bbox) {
            const auto& b = *sm.transformed_node_bbox;
            os << " bbox=[(" << b[0][0] << "," << b[0][1] << "," << b[0][2] << "),(" << b[1][0] << ","
               << b[1][1] << "," << b[1][2] << ")]";
        }
        run.log(2, os.str());
    }

    // ADJUST moves slave nodes onto their masters before anything reads the
    // mesh for the analysis. The model file was published before the move: it
    // is published again, so a viewer sees the mesh the frames are computed on.
    if (!model.contact_pairs.empty()) {
        // The count returned decides whether the model is published again: at zero, the file
        // published above still matches the mesh. Messages go to the log only from verbosity 1.
        const int adjusted = apply_contact_pair_adjust(model, opt.verbosity >= 1 ? run.logger.primary : nullptr,
                                                       [](const Model& m, const ContactPairDef& p,
                                                          std::vector<SmallSlidingPoint>& anchors) {
                                                           build_small_sliding_anchors_geometric(m, p, anchors);
                                                       });
        if (adjusted >= 1) {
            run.log(1, "contact_pair_adjust: total adjusted " + std::to_string(adjusted) + " slave nodes");
            if (publisher) publisher->set_model(model);
        }
    }
    if (opt.verbosity >= 2) {
        for (const ContactPairDef& p : model.contact_pairs) {
            run.log(2, "contact_pair slave=" + p.slave + " master=" + p.master + " type=" + p.type +
                           " small_sliding=" + (p.small_sliding ? "YES" : "NO") +
                           (p.adjust_given ? " ADJUST" : "") + (p.interference_given ? " INTERFERENCE" : ""));
        }
    }

    // Backstop beside the refusal table: refused here, after the model's
    // warnings are logged, a run records the refusal at this stage; moved into
    // the reader's table it would fail at the parse, with another summary stage
    // and a shorter .log. A check run passes here too, so both agree.
    if (!model.contact_pairs.empty()) reject_unvalidated_contact(model);

    // Done after the contact adjustment, so the element shapes tested are those the steps work on.
    const GeometryPreflightResult geo = validate_initial_element_geometry(model);
    sm.geometry_checked_elements = geo.checked_elements;
    sm.geometry_checked_hex8_elements = geo.checked_hex8_elements;
    sm.geometry_checked_integration_points = geo.checked_integration_points;
    sm.min_initial_detJ = geo.min_detJ;
    sm.min_initial_detJ_eid = geo.min_detJ_eid;
    run.log(2, "geometry_preflight elements=" + std::to_string(geo.checked_elements) +
                   " hex8=" + std::to_string(geo.checked_hex8_elements) +
                   " integration_points=" + std::to_string(geo.checked_integration_points) +
                   " min_detJ=" + sci12(geo.min_detJ) + " eid=" + std::to_string(geo.min_detJ_eid));

    // Each file named is looked for before any is read, so a wrong name stops the run before a
    // long read or mapping begins.
    if (!opt.ntfield_input.empty() || !opt.msh_input.empty() || !opt.temp_input.empty()) {
        if (!opt.ntfield_input.empty() && !path_exists_file(opt.ntfield_input)) {
            throw std::runtime_error("找不到 ntfield: " + opt.ntfield_input);
        }
        if (!opt.msh_input.empty() && !path_exists_file(opt.msh_input)) {
            throw std::runtime_error("找不到 msh: " + opt.msh_input);
        }
        if (!opt.temp_input.empty() && !path_exists_file(opt.temp_input)) {
            throw std::runtime_error("找不到 temp: " + opt.temp_input);
        }
        const auto read_start = std::chrono::steady_clock::now();
        const TemperatureFieldFile field =
            load_temperature_sources(opt.ntfield_input, opt.msh_input, opt.temp_input);
        const double read_s = seconds_since(read_start);
        // A copy, in which the run's two tolerances replace those of temp_map. With interpolation
        // off, mapping by node id also overrides the mode chosen there.
        TempMapOptions map_options = opt.temp_map;
        map_options.exterior_tol = opt.exterior_tol;
        map_options.absolute_exterior_tol = opt.absolute_exterior_tol;
        if (!opt.interpolate) map_options.mode = TempMapMode::NodeId;
        const auto map_start = std::chrono::steady_clock::now();
        apply_ntfield_to_model(model, field, map_options, opt.zero_initial_temperatures);
        const double map_s = seconds_since(map_start);
        // The steps take their temperatures from the run-level step state, not
        // from the model's map: the mapped field enters as the first step's
        // temperatures, so it ramps from the initial temperatures and is carried
        // into the later steps. Like the model's map, it replaces what the deck
        // gave that step at the same nodes, so the run and _NT.csv agree.
        if (!model.steps.empty()) {
            StepDef& first = model.steps.front();
            for (const auto& [node, T] : model.temperatures) {
                // Temperatures at nodes the model does not have are left out of the step.
                if (!model.nodes.count(node)) continue;
                // A step keeps temperatures in two maps, so the deck's entry must leave one when
                // the mapped value enters the other. If the deck gave node 5 a value of 80 in the
                // first map and the field gives 120, only 120 remains.
                first.temperatures.erase(node);
                first.temperature_values[node] = T;
            }
        }
        std::string label = !opt.ntfield_input.empty() ? opt.ntfield_input : opt.temp_input;
        if (!opt.msh_input.empty()) label += " + " + opt.msh_input;
        run.log(1, "temperature: " + label + " (" + temp_map_mode_name(map_options.mode) + ") read=" +
                       format_fixed6(read_s) + "s map=" + format_fixed6(map_s) +
                       "s src_nodes=" + std::to_string(field.node_coords.size()) +
                       " src_elems=" + std::to_string(field.elements.size()));
    }
    // The largest magnitude, not the largest value: -40 and 25 give 40. Only the model's own map
    // is read, after any mapping.
    for (const auto& [n, T] : model.temperatures) sm.max_abs_T = std::max(sm.max_abs_T, std::abs(T));

    // Unknowns are numbered here, so the model's set of nodes must not change from this point on.
    run.dof_map = build_dof_map(model);
    sm.ndof = run.dof_map.ndof;
    sm.n_cload = static_cast<std::int32_t>(model.cload_values.size());
    // The prescribed unknowns before any step. Their number is reported as n_fixed, and the
    // check-only branch uses the same set for its support report.
    run.initial_prescribed = prescribed_dofs(model, run.dof_map);
    sm.n_fixed = static_cast<std::int32_t>(run.initial_prescribed.dofs.size());

    {
        // An ordered map, so the list comes out sorted by type name: 120 elements of type A and 30
        // of type B give "A 120 | B 30".
        std::map<std::string, int> types;
        for (const auto& [id, e] : model.elements) ++types[e.type];
        std::string list;
        for (const auto& [t, c] : types) list += (list.empty() ? "" : " | ") + t + " " + std::to_string(c);
        if (list.empty()) list = "无";
        run.log(1, "[预处理] 模型: 节点 " + std::to_string(sm.n_nodes) + " | 单元 " +
                       std::to_string(sm.n_elems) + " | 材料 " + std::to_string(model.materials.size()) +
                       " | 分析步 " + std::to_string(model.steps.size()));
        run.log(1, "[预处理] 单元类型: " + list);
        run.log(1, "[预处理] 自由度 " + std::to_string(sm.ndof) + " | 约束自由度 " +
                       std::to_string(sm.n_fixed) + " | 节点载荷 " + std::to_string(sm.n_cload) +
                       " | 线程 " + std::to_string(sm.cpus));
        // Reading ends where pre_start begins, so the two times on this line do not overlap.
        const double parse_s = std::chrono::duration<double>(pre_start - parse_start).count();
        run.log(1, "[预处理] 完成: 解析 " + format_seconds(parse_s) + " | 预处理 " +
                       format_seconds(seconds_since(pre_start)) + " | 峰值内存 " +
                       format_mib(process_peak_working_set_bytes()));
    }

    refuse_if_cancelled(opt.cancel_flag, "preprocessing");
    // A check stops after reading, contact and geometry checks, temperature mapping and numbering.
    // It reports zero increments and closes the publisher itself, because finish_static_run is not
    // reached.
    if (opt.check_only) {
        report_run_auto_supports(run, run.initial_prescribed);
        sm.status = "CHECK_ONLY";
        sm.n_inc = 0;
        write_summary_json(opt.summary_json, sm, opt.input);
        if (opt.sta_enabled) write_sta(run.paths.sta, sm);
        sm.out_log = opt.log;
        sm.out_sta = run.paths.sta;
        run.log(1, "[完成] 仅检查模型，未求解");
        if (publisher) publisher->finish("CHECK_ONLY", "");
        return sm;
    }

    // Refused only when a load is present and both supports and inertia relief are absent. A body
    // free to move rigidly has no unique displacement under load, so this stops before the
    // constraints are built.
    if (run_has_mechanical_load(model) && !run_has_user_support(model) && !run_uses_inertia_relief(model)) {
        throw SolutionValidationError(
            SolutionErrorCode::SINGULAR_OR_MECHANISM,
            "模型存在机械载荷但输入中没有任何位移支承 user_support_dof=0 autospc_fixed_dof=" +
                std::to_string(sm.n_fixed) + " ndof=" + std::to_string(sm.ndof) +
                "；整体刚体模态未约束，禁止发布非唯一位移解");
    }

    run.log(2, phase_line("preprocess", seconds_since(pre_start), process_peak_working_set_bytes()));
    run.log(1, "[求解] 开始");
    // Starts the solve time that finish_static_run reports, and also serves as the start of the
    // constraint phase just below.
    run.solve_clock = std::chrono::steady_clock::now();
    populate_affine_constraints(run.kernels, run.constraints, model, run.dof_map, nullptr);
    // All constraint lines must be in before closing, and closing comes before the dump resolves
    // them and the steps begin.
    run.constraints.close();
    sm.tie_constraint_seconds = seconds_since(run.solve_clock);
    run.guard("tie_constraints");
    run.log(2, "affine_constraints=" + std::to_string(run.constraints.lines.size()));
    run.log(2, "phase=tie_constraints seconds=" + format_fixed6(sm.tie_constraint_seconds) +
                   " peak_working_set_bytes=" + std::to_string(sm.peak_working_set_bytes));
    if (opt.verbosity >= 2 && !opt.result_dir.empty() && !run.constraints.lines.empty()) {
        write_constraint_dump(run);
    }

    // Small models are solved densely: at three unknowns per node, 266 nodes give 798 and go
    // dense, while 267 give 801 and go sparse. A nonzero triplet limit or a request for AMGCL
    // selects the sparse path at any size.
    run.dense = run.dof_map.ndof <= 800 && opt.max_sparse_triplets == 0 &&
                opt.sparse_backend != SparseBackend::amgcl;
    if (!run.dense) {
        run.log(2, std::string("sparse ") +
                       (opt.sparse_backend == SparseBackend::amgcl ? "AMGCL block-CG(OpenMP)" : "LDLT") +
                       " ndof=" + std::to_string(sm.ndof) +
                       " constraints=" + std::to_string(run.constraints.lines.size()));
    }

    // Comes after the temperature mapping, which changes the first step's definition, and before
    // the first step is set up.
    seed_run_step_state(run);
    run.log(1, "[求解] 共 " + std::to_string(std::max<std::size_t>(1, model.steps.size())) + " 个分析步");
    for (int i = 0; i < static_cast<int>(model.steps.size()); ++i) {
        // Each step gets a fresh context, so anything a later step needs from an earlier one has
        // to pass through the run.
        StepContext ctx;
        ctx.test_hooks = run.increment_hooks;
        const auto setup_start = std::chrono::steady_clock::now();
        // Must come first: the path decision reads the features in the context this call sets up.
        setup_step(run, i, ctx);
        run.log(2, phase_line("step_setup", seconds_since(setup_start), process_peak_working_set_bytes()));
        const StepPathDecision path = decide_step_path(ctx.features);
        // The test hook can force the incremental path but cannot force the linear one. The
        // refusal of unsupported models applies to the incremental path alone.
        if (path.incremental || (ctx.test_hooks && ctx.test_hooks->force_incremental)) {
            refuse_unsupported_incremental_models(run, ctx);
            run_increment_loop(run, ctx);
        } else {
            run_linear_step(run, ctx);
            // Whatever reaction forces the run held are dropped after a linear step, so none pass
            // from it into the next one.
            run.reaction_forces.clear();
        }
        complete_step(run, ctx);
    }
    // Returned by value, so the summary stays valid whether the run is destroyed or left in place
    // below.
    SolveSummary done = finish_static_run(run);
    if (run.options.leave_memory_at_exit) {
        // Every file the run wrote is complete; close its own streams as their
        // destructors would, then leave the rest to the end of the process.
        if (run.log_file) run.log_file->close();
        if (run.connector_csv) run.connector_csv->close();
        // Once ownership is given up, no destructor runs for the run or its members. That is why
        // the streams were closed by hand just before.
        RunState* left = run_holder.release();
#if defined(__SANITIZE_ADDRESS__)
        // Left on purpose: the leak check is to count it, and all it holds, as kept.
        __lsan_ignore_object(left);
#else
        static_cast<void>(left);
#endif
    }
    return done;
}

}  // namespace quellarion
