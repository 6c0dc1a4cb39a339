#include <unistd.h>

#include <malloc.h>
#include <omp.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "driver/cancel_request.hpp"
#include "driver/command_line.hpp"
#include "driver/console_utf8.hpp"
#include "driver/developer_switches.hpp"
#include "driver/failure_summary.hpp"
#include "base/input_diagnostics.hpp"
#include "driver/live_results.hpp"
#include "driver/parsed_deck.hpp"
#include "base/path_util.hpp"
#include "driver/quarantine.hpp"
#include "driver/run_paths.hpp"
#include "driver/solver_options.hpp"
#include "driver/start_environment.hpp"
#include "driver/thread_address_space.hpp"
#include "driver/version.hpp"
#include "heat/heat_run.hpp"
#include "input/deck/input_summary.hpp"
#include "static/run/run_entry.hpp"
#include "static/run/static_analysis.hpp"
#include "results/solve_summary.hpp"
#include "solvers/sparse_solve.hpp"

using namespace quellarion;

namespace {

// The parse of the auto-detection failed before any run entry took over the
// result directory: close the manifest, move result files aside and leave a
// failure summary, touching no input file.
int handle_detection_failure(const RunPaths& paths, const std::exception& error) {
    if (dynamic_cast<const LiveResultsBusyError*>(&error)) {
        std::cerr << "[ERROR] " << error.what() << "\n";
        return 1;
    }
    const std::string& result_dir = paths.result_dir;
    const std::string& prefix = paths.name_prefix;

    OutputLockHandle lock;
    std::unique_ptr<LiveResults> live;
    const std::string stage = dynamic_cast<const InputError*>(&error) ? "PARSE" : "SOLVE";
    const FailureInfo info = failure_info_from_exception(error, stage);
    try {
        lock = LiveResults::acquire_output_lock(result_dir, paths.input);
        live = std::make_unique<LiveResults>(result_dir, paths.input, lock);
        live->finish("FAILED", error.what());
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << "\n";
        if (!lock || dynamic_cast<const LiveResultsBusyError*>(&e)) {
            // The folder is another run's or cannot be written: leave it
            // alone, but the failure summary still goes to the fallback place.
            const ArtifactResult r = write_failed_summary_with_fallback(
                "", paths.input, prefix, result_dir, info, &std::cerr, "");
            if (!r.ok) std::cerr << "[ERROR] CLI 失败摘要最终未写入：" << r.message << "\n";
            return 1;
        }
    }

    std::vector<std::string> quarantine;
    bool summary_shared = true;
    try {
        quarantine = solver_quarantine_paths(paths);
        summary_shared = summary_role_shared(paths.roles);
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << "\n";
    }
    const ArtifactResult r = quarantine_exact_result_files(quarantine, &std::cerr, paths.inputs);
    if (!r.ok) std::cerr << "[ERROR] CLI 失败收尾时仍有结果字段未隔离：" << r.message << "\n";

    std::string summary_path = paths.summary_json;
    if (summary_shared) summary_path.clear();  // the fallback place instead
    const ArtifactResult r2 = write_failed_summary_with_fallback(
        summary_path, paths.input, prefix, result_dir, info, &std::cerr, "");
    if (!r2.ok) std::cerr << "[ERROR] CLI 失败摘要最终未写入：" << r2.message << "\n";
    std::cerr << "[ERROR] " << error.what() << "\n";
    return 1;
}

// Appends the collected pre-check lines to the --log file, unless that file is
// one the run reads.
void append_lines_to_log(const SolverOptions& options, const RunPaths& paths,
                         const std::vector<std::string>& lines) {
    if (options.log.empty()) return;
    try {
        const std::string key = path_compare_key(options.log);
        for (const std::string& in : paths.inputs)
            if (path_compare_key(in) == key) return;
    } catch (const std::exception&) {
        return;
    }
    if (!prepare_in_place_file(options.log)) return;
    std::ofstream log(options.log, std::ios::app | std::ios::binary);
    if (!log) return;
    for (const std::string& line : lines) log << line << "\n";
}

int run(int argc, char** argv) {
    // From here on SIGINT and SIGTERM ask the run to stop at its next phase
    // boundary, so that it ends with a true record; a second one kills.
    const std::atomic<bool>* cancel = install_interrupt_cancel();
    init_console_utf8();
    std::cout << "版本号：Quellarion " << kVersion << " | 编译时间戳：" << __DATE__ << " "
              << __TIME__ << "（构建机本地时间）\n"
              << std::flush;

    std::string caller_cwd;
    try {
        caller_cwd = path_current_directory();
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] 无法捕获 caller CWD: " << e.what() << "\n";
        return 1;
    }

    const std::string program = argc > 0 && argv[0] ? argv[0] : "quellarion";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    CommandLineOutcome parsed = parse_command_line(args, program, std::cerr);
    if (parsed.stop) return parsed.exit_code;

    SolverOptions options;
    try {
        options = normalize_solver_options(parsed.command.options, caller_cwd);
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] 输入/输出路径解析失败: " << e.what() << "\n";
        return 1;
    }
    // The developer switches, once for the whole run.
    const DeveloperSwitches developer_switches = read_process_developer_switches();
    options.developer_switches = &developer_switches;
    if (!path_exists_file(options.input)) {
        std::cerr << "[ERROR] input not found: " << options.input << "\n";
        return 3;
    }
    if (!check_output_file_options(options, std::cerr)) return 2;
    RunPaths paths;
    try {
        paths = static_run_paths(options);
        // A pipe or a device where a result file goes: no run writes there
        // (the open alone could wait for ever).
        if (const NamedOutputPath* special = special_output_file(paths.roles)) {
            std::cerr << "[ERROR] 输出路径不是普通文件（角色 " << special->role << "）: " << special->path << "\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] 输入/输出路径解析失败: " << e.what() << "\n";
        return 1;
    }
    const std::string capped = cap_thread_count(options, std::thread::hardware_concurrency());
    if (!capped.empty()) std::cerr << capped << "\n";
    {
        // OpenBLAS reserved a buffer per thread of the OpenMP default team at
        // load; only the threads beyond it need new room.
        std::uint64_t limit = 0;
        const std::uint64_t room = address_space_room(&limit);
        const std::string bounded = cap_threads_to_address_space(options, omp_get_max_threads(), room, limit);
        if (!bounded.empty()) std::cerr << bounded << "\n";
    }
    if (!options.cancel_flag) options.cancel_flag = cancel;
    // Until a run entry owns the result directory, a cancel that the watchdog
    // has to end leaves the record of a failed start.
    const CancelRecordScope cancel_record([&paths](const std::exception& e) {
        static_cast<void>(handle_detection_failure(paths, e));
    });

    bool heat = parsed.command.analysis == "heat";
    // The deck read to tell the analysis apart is the one the run solves.
    ParsedDeck deck;
    if (parsed.command.analysis.empty()) {
        try {
            std::vector<std::string> lines;
            try {
                const auto read_start = std::chrono::steady_clock::now();
                deck.model = std::make_unique<Model>(parse_inp_with_precheck(
                    options.input, [&lines](const std::string& line) { lines.push_back(line); },
                    developer_switches.input));
                deck.read_seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - read_start).count();
                heat = is_heat_model(*deck.model);
                refuse_if_cancelled(options.cancel_flag, "analysis_detection");
                deck.precheck_lines = std::move(lines);
            } catch (const std::exception&) {
                if (options.verbosity > 0) {
                    for (const std::string& line : lines) std::cout << line << "\n";
                }
                std::cout << std::flush;
                append_lines_to_log(options, paths, lines);
                throw;
            }
        } catch (const std::exception& e) {
            const FailureRecordClaim claim;
            return handle_detection_failure(paths, e);
        }
    }

    try {
        if (heat) {
            HeatOptions h;
            h.input = options.input;
            h.result_dir = paths.result_dir;
            h.verbosity = options.verbosity;
            h.legacy_asc2 = options.legacy_asc2;
            h.check_only = options.check_only;
            h.cancel_flag = options.cancel_flag;
            h.developer_switches = &developer_switches;
            const HeatSummary s = solve_heat(h, &std::cout, deck.model ? &deck : nullptr);
            if (options.verbosity > 0) {
                std::cout << "[INFO] HEAT " << s.status << "  T=[" << s.T_min << "," << s.T_max
                          << "]  asc2=" << s.asc2 << "  ntfield=" << s.ntfield << "\n";
            }
            return s.status == "COMPLETED" || s.status == "CHECK_ONLY" ? 0 : 1;
        }
        options.leave_memory_at_exit = true;
        const SolveSummary s = solve(options, paths, &std::cout, deck.model ? &deck : nullptr);
        if (options.verbosity > 0) {
            std::cout << "[INFO] " << s.status << "  max|U|=" << s.max_u
                      << "  result_dir=" << s.result_dir << "\n";
        }
        return s.status == "COMPLETED" || s.status == "CHECK_ONLY" ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "[ERROR] " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

// The settings read once at load (see start_environment). This runs among the
// executable's pre-initialisers, before the constructor of any shared library
// (the OpenMP runtime's, BLAS's thread pool) and before the C library has taken
// over the environment, which is therefore read from envp. The second start
// finds both settings and goes on; a failed exec just goes on.
static void prefer_run_environment(int argc, char** argv, char** envp) {
    // A SIGINT or SIGTERM from here on waits for the handler main installs
    // (the libraries' constructors and the restart take milliseconds).
    quellarion::hold_interrupts_until_installed();
    if (argc < 1 || argv == nullptr) return;
    char** env = quellarion::start_environment(envp, quellarion::room_to_spin(quellarion::kDefaultFactorThreads),
                                               quellarion::team_within_address_space());
    if (env == nullptr) {
        // The restart names the process after the path it went through
        // ("exe"): ps, top and pkill look for the name it was started by.
        if (argv[0] != nullptr && argv[0][0] != '\0') {
            const char* slash = std::strrchr(argv[0], '/');
            const char* name = slash != nullptr ? slash + 1 : argv[0];
            if (name[0] != '\0') prctl(PR_SET_NAME, name, 0, 0, 0);
        }
        return;
    }
    execve("/proc/self/exe", argv, env);
}

__attribute__((section(".preinit_array"), used)) static void (*const prefer_run_environment_at_load)(
    int, char**, char**) = prefer_run_environment;

// The run allocates and frees arrays of hundreds of megabytes: kept in the
// heap they are reused instead of faulted in and cleared again from fresh
// mappings each time (docs/performance.md). The peak stays what it was.
static void keep_large_blocks_in_the_heap() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

int main(int argc, char** argv) {
    keep_large_blocks_in_the_heap();
    return run(argc, argv);
}
