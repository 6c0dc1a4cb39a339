/*
 * Turns the argument tokens into SolverOptions in two passes. The first loop consumes options and
 * key=value tokens and sets the remaining words aside; the second gives those words to whichever
 * of deck, thread count and result directory is still unset, so named options win wherever they
 * stand. Help and a missing deck are decided after both passes. A refusal is a message on err plus
 * an outcome carrying the exit code; nothing here ends the process itself. The functions at the
 * end take options that are already filled in, to check output paths and to lower the thread
 * count.
 */
#include "driver/command_line.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>

#include "base/path_util.hpp"
#include "driver/run_paths.hpp"
#include "driver/thread_address_space.hpp"
#include "driver/version.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// compare clamps the range to the length of s, so an s shorter than p compares unequal instead of
// reading past its end.
bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// atoi's reading (blanks, sign, longest digit prefix, 0 when none), but
// reporting a value outside the 32-bit range instead of overflowing.
bool leading_int(const std::string& s, std::int32_t& out) {
    // Text after the digits is ignored and text without digits gives 0 with a true result: "12abc"
    // reads as 12, "abc" as 0. Callers that must refuse such tokens test is_int_token first.
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The magnitude is gathered without its sign in 64 bits, so it may pass INT_MAX by one before
    // the sign is applied. That one step is needed for "-2147483648", which is a valid value.
    long long value = 0;
    bool in_range = true;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (in_range) value = value * 10 + (s[i] - '0');
        // Once the magnitude passes 2147483648 the remaining digits are skipped, not added, so a
        // token of any length cannot overflow the 64-bit sum.
        if (value > static_cast<long long>(INT_MAX) + 1) in_range = false;
    }
    if (negative) value = -value;
    if (!in_range || value > INT_MAX || value < INT_MIN) {
        // out is written on failure too, saturated towards the sign. --temp-idw-k and --max-inc
        // ignore the return value and rely on this.
        out = negative ? INT_MIN : INT_MAX;
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// strtod reads the longest numeric prefix and gives 0 when there is none. It also accepts "inf"
// and "nan", so a caller with a limit has to test for them.
double leading_number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// std::stod's rules: no number or a value out of range fails.
bool non_negative_number(const std::string& s, double& out) {
    try {
        const double v = std::stod(s);
        // NaN needs its own test because every comparison with it is false, so v < 0.0 would let
        // it through. out keeps its former value on each failing path.
        if (std::isnan(v) || v < 0.0) return false;
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool non_negative_u64(const std::string& s, std::uint64_t& out) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // stoull accepts a minus sign and wraps the value, so "-1" would become 18446744073709551615,
    // an enormous limit. The sign is therefore looked for first, after the same blanks stoull
    // would skip.
    if (i < s.size() && s[i] == '-') return false;
    try {
        const unsigned long long v = std::stoull(s, nullptr, 10);
        out = static_cast<std::uint64_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The command inside this outcome is a default one, not what was parsed so far; a caller that sees
// stop should use only the exit code.
CommandLineOutcome stop_with(int code) {
    CommandLineOutcome o;
    o.stop = true;
    o.exit_code = code;
    return o;
}

}  // namespace

bool is_int_token(const std::string& token) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    // Refuses the empty token and a lone sign. The range is not looked at: a token of thirty
    // digits passes here and fails later in leading_int.
    if (i == token.size()) return false;
    for (; i < token.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
    }
    return true;
}

// The length test guarantees that a character follows the key, and that character must be "=", so
// the key "inp" does not match "input=a". "inp=" matches with an empty rest. out is untouched when
// the result is false, which lets a chain of calls share one variable.
bool parse_kv(const std::string& token, const std::string& key, std::string& out) {
    if (token.size() <= key.size() || !starts_with(token, key) || token[key.size()] != '=')
        return false;
    out = token.substr(key.size() + 1);
    return true;
}

// Only the version and the program name are filled in. The defaults quoted in the text are
// literals, so a default changed in SolverOptions has to be changed here as well.
void usage(const std::string& program, std::ostream& err) {
    const std::string p = program;
    err << "Quellarion " << kVersion << " - 线性静力(装配/C3D8I/DLOAD/TIE/壳梁弹簧) / DC3D* 稳态传热\n"
        << "\n"
        << "用法:\n"
        << "  " << p << " -inp <model.inp> [-out <结果目录>] [选项]\n"
        << "\n"
        << "分析类型:\n"
        << "  自动：含 *HEAT TRANSFER 或 DC3D8 -> 传热；否则静力\n"
        << "  -analysis heat|static   强制指定\n"
        << "\n"
        << "静力产物: <out>/<prefix>.asc2  _U.csv  _NT.csv  .log .sta\n"
        << "传热产物: <out>/<prefix>.ntfield  _T.csv  （供后续插值）\n"
        << "\n"
        << "选项:\n"
        << "  -inp, --inp <file>       输入 .inp（必填）\n"
        << "  -out, --out <dir>        结果目录（默认 Result）\n"
        << "  -analysis <heat|static>  强制分析类型\n"
        << "  -ntfield <file>          静力：合成温度场 .ntfield 或点云 CSV\n"
        << "  --msh, -msh <file>       Parvoxa 源网格 .msh（与 --temp 拆开，供 fem）\n"
        << "  --temp, -temp <file>     源温度 .temp/.nt/CSV（按节点号；可与 --msh 合用）\n"
        << "  --temp-map <mode>        auto|nodeid|fem|nearest|idw（默认 auto）\n"
        << "                           auto：有源单元走 fem，否则按坐标 nearest\n"
        << "  --temp-idw-k <n>         idw 邻居数（默认 8）\n"
        << "  --temp-idw-p <f>         idw 幂次（默认 2）\n"
        << "  --no-interpolate         温度按节点号拷贝（= --temp-map nodeid）\n"
        << "  --exterior-tol <f>       Abaqus EXTERIOR TOLERANCE，平均单元尺寸的分数（默认 0.05）\n"
        << "  --absolute-exterior-tol <f>  Abaqus ABSOLUTE EXTERIOR TOLERANCE，模型单位（默认 0=未用）\n"
        << "  --keep-initial           保留初温\n"
        << "  --max-inc <n>            最大静力增量数\n"
        << "  --live-output-every <n>  每 N 个已收敛增量发布结果（默认 1，步末帧始终发布）\n"
        << "  --no-legacy-asc2         只保留分帧 ASC2，省略最终单文件 ASC2 汇总\n"
        << "  --max-solve-seconds <s>  静力求解时间上限（仅在安全阶段边界检查，0=不限）\n"
        << "  --max-sparse-triplets <n>  稀疏分解前三元组数上限（0=不限）\n"
        << "  --max-working-set-mb <n>  进程工作集峰值上限（仅在安全阶段边界检查，0=不限）\n"
        << "  --sparse-backend <name>  eigen|amgcl|mkl|mumps（未构建直接法后端会安全失败）\n"
        << "  --cpus, --threads <n>    指定 OpenMP 并行线程数（默认自动使用全部逻辑核心）\n"
        << "  --skip-thermal           忽略热载荷\n"
        << "  --skip-mechanical        忽略 CLOAD\n"
        << "  -check                   仅解析\n"
        << "  -q, --quiet / -v         少输出 / 详细\n"
        << "  --u-csv / --nt-csv       覆盖默认 CSV 路径\n"
        << "  --summary-json <file>    摘要 JSON\n"
        << "  --log <file>             日志路径\n"
        << "  --version / -h           版本 / 帮助\n"
        << "\n"
        << "产物（前缀 = inp 主名）:\n"
        << "  <out>/<prefix>.asc2  <prefix>_U.csv  <prefix>_NT.csv\n"
        << "  <prefix>.log  <prefix>.sta  <prefix>.summary.json\n"
        << "\n"
        << "示例:\n"
        << "  cd case01\n"
        << "  " << p << " -inp stress.inp -out Result\n"
        << "  " << p << " -inp stress.inp Result -ntfield heat.ntfield\n"
        << "  " << p
        << " -inp stress.inp -out Result --temp-map fem --msh Tube.msh --temp Tube.temp\n"
        << "\n"
        << "退出码: 0 成功 | 1 失败 | 2 参数错误 | 3 输入不存在\n";
}

CommandLineOutcome parse_command_line(const std::vector<std::string>& args,
                                      const std::string& program, std::ostream& err) {
    if (args.empty()) {
        usage(program, err);
        return stop_with(2);
    }
    // cl and o are references into outcome, so whatever the loops store is already in the value
    // returned at the end.
    CommandLineOutcome outcome;
    CommandLine& cl = outcome.command;
    SolverOptions& o = cl.options;

    const auto reject = [&](const std::string& message) {
        err << message << "\n";
        return stop_with(2);
    };
    // Writes options.threads only for a count of at least 1. An explicit 0 is refused because 0 in
    // the options means that no count was given, which the positional pass tests for.
    const auto thread_value = [&](const std::string& v, bool& ok) {
        std::int32_t n = 0;
        ok = leading_int(v, n) && n >= 1;
        if (ok) o.threads = n;
    };
    // A text without a number reads as 0 and is refused by the same comparison that refuses zero
    // and negative limits.
    const auto deformation_value = [&](const std::string& v, bool& ok) {
        const double d = leading_number(v);
        ok = d > 0.0;  // false for NaN as well
        if (ok) o.small_deformation_limit = d;
    };
    const char* const kThreadsMessage = "[ERROR] 并行线程数必须大于等于 1";
    const char* const kDeformationMessage = "[ERROR] 小变形极限必须大于 0";

    for (std::size_t i = 0; i < args.size(); ++i) {
        // Bound to the option's own token, so it still names the option after take_value has moved
        // i on to the value.
        const std::string& a = args[i];
        // Options with a value take the next token, whatever it looks like.
        std::string v;
        // Moves the loop index itself past the value, so the loop does not read that value again
        // as an option. For "-out -q" the directory becomes "-q" and quiet mode is not switched
        // on.
        const auto take_value = [&]() {
            if (i + 1 >= args.size()) {
                err << "[ERROR] missing argument for " << a << "\n";
                return false;
            }
            v = args[++i];
            return true;
        };
        const auto is_any = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (a == n) return true;
            return false;
        };

        if (is_any({"-h", "--help"})) {
            // Only noted here; parsing goes on, so a bad option after -h still ends with exit code
            // 2.
            cl.help = true;
        } else if (a == "--no-legacy-asc2") {
            o.legacy_asc2 = false;
        } else if (a == "--live-output-every") {
            if (!take_value()) return stop_with(2);
            std::int32_t n = 0;
            // is_int_token comes first because leading_int alone would take "10abc" as 10.
            // leading_int then refuses values beyond 32 bits, and the last test refuses 0 and
            // negative numbers.
            if (!is_int_token(v) || !leading_int(v, n) || n < 1)
                return reject("[ERROR] 增量结果输出间隔必须为正整数");
            o.live_output_every = n;
        } else if (a == "--version") {
            // Stops at once, so the tokens after it are not examined, unlike after -h.
            return stop_with(0);
        } else if (is_any({"-inp", "--inp", "--input", "-i"})) {
            if (!take_value()) return stop_with(2);
            o.input = v;
        } else if (is_any({"-out", "--out", "--result-dir"})) {
            if (!take_value()) return stop_with(2);
            o.result_dir = v;
        } else if (is_any({"-ntfield", "--ntfield"})) {
            if (!take_value()) return stop_with(2);
            o.ntfield_input = v;
        } else if (is_any({"-msh", "--msh", "--mesh"})) {
            if (!take_value()) return stop_with(2);
            o.msh_input = v;
        } else if (is_any({"-temp", "--temp", "--temp-file"})) {
            if (!take_value()) return stop_with(2);
            o.temp_input = v;
        } else if (is_any({"-analysis", "--analysis"})) {
            if (!take_value()) return stop_with(2);
            cl.analysis = ascii_lower(v);
            if (cl.analysis != "heat" && cl.analysis != "static")
                return reject("[ERROR] -analysis 仅支持 heat|static");
        } else if (is_any({"-q", "--quiet"})) {
            // Quiet and verbose each set both fields, so the later of the two options on the line
            // decides completely.
            o.verbosity = 0;
            o.echo_to_console = false;
        } else if (is_any({"-v", "--verbose"})) {
            o.verbosity = 2;
            o.echo_to_console = true;
        } else if (is_any({"-check", "--check-only"})) {
            o.check_only = true;
        } else if (a == "--no-interpolate") {
            o.interpolate = false;
            // --temp-map writes the same mode field, so the later option decides the mode, while
            // interpolate stays false once this option was seen.
            o.temp_map.mode = TempMapMode::NodeId;
        } else if (a == "--temp-map") {
            if (!take_value()) return stop_with(2);
            // parse_temp_map_mode reports a bad word by throwing; catching it here turns its text
            // into an argument error with exit code 2.
            try {
                o.temp_map.mode = parse_temp_map_mode(v);
            } catch (const std::exception& e) {
                return reject(std::string("[ERROR] ") + e.what());
            }
        } else if (a == "--temp-idw-k") {
            if (!take_value()) return stop_with(2);
            // The result is dropped on purpose of the saturated value: 99999999999 becomes
            // 2147483647, and a text without digits becomes 0.
            leading_int(v, o.temp_map.idw_k);  // saturates outside the int range
        } else if (a == "--temp-idw-p") {
            if (!take_value()) return stop_with(2);
            o.temp_map.idw_power = leading_number(v);
        } else if (a == "--exterior-tol") {
            if (!take_value()) return stop_with(2);
            // The tolerance has two holders, the temperature mapping and the solver options; one
            // assignment keeps them equal. The absolute tolerance below works the same way.
            o.temp_map.exterior_tol = o.exterior_tol = leading_number(v);
        } else if (a == "--absolute-exterior-tol") {
            if (!take_value()) return stop_with(2);
            o.temp_map.absolute_exterior_tol = o.absolute_exterior_tol = leading_number(v);
        } else if (a == "--keep-initial") {
            o.zero_initial_temperatures = false;
        } else if (a == "--skip-thermal") {
            o.skip_thermal = true;
        } else if (a == "--skip-mechanical") {
            o.skip_mechanical = true;
        } else if (a == "--max-inc") {
            if (!take_value()) return stop_with(2);
            leading_int(v, o.max_increments);  // saturates outside the int range
        } else if (a == "--max-solve-seconds") {
            if (!take_value()) return stop_with(2);
            if (!non_negative_number(v, o.max_solve_seconds))
                return reject("[ERROR] --max-solve-seconds 必须是非负数");
        } else if (a == "--max-sparse-triplets") {
            if (!take_value()) return stop_with(2);
            if (!non_negative_u64(v, o.max_sparse_triplets))
                return reject("[ERROR] --max-sparse-triplets 必须是非负整数");
        } else if (a == "--max-working-set-mb") {
            if (!take_value()) return stop_with(2);
            if (!non_negative_number(v, o.max_working_set_mb))
                return reject("[ERROR] --max-working-set-mb 必须是非负数");
        } else if (a == "--sparse-backend") {
            if (!take_value()) return stop_with(2);
            // Only the spelling is checked, in either case. Whether the named backend was built
            // into the program is not tested here.
            const std::string b = ascii_lower(v);
            if (b == "eigen") o.sparse_backend = SparseBackend::eigen;
            else if (b == "amgcl") o.sparse_backend = SparseBackend::amgcl;
            else if (b == "mkl") o.sparse_backend = SparseBackend::mkl;
            else if (b == "mumps") o.sparse_backend = SparseBackend::mumps;
            else return reject("[ERROR] --sparse-backend 仅支持 eigen|amgcl|mkl|mumps");
        } else if (a == "--u-csv") {
            if (!take_value()) return stop_with(2);
            o.u_csv = v;
        } else if (a == "--nt-csv") {
            if (!take_value()) return stop_with(2);
            o.nt_csv = v;
        } else if (a == "--summary-json") {
            if (!take_value()) return stop_with(2);
            o.summary_json = v;
        } else if (a == "--log") {
            if (!take_value()) return stop_with(2);
            o.log = v;
        } else if (is_any({"-job", "--job"}) || starts_with(a, "job=")) {
            // Tested ahead of the general branches, because "job=x" has no leading dash and would
            // otherwise be kept as a positional and could become the result directory.
            err << "[ERROR] 已移除 job 参数（无必要）。\n"
                << "        请用 -out <结果目录>；文件名自动取 inp 主名。\n"
                << "        例: -inp stress.inp -out Result\n";
            return stop_with(2);
        } else if (is_any({"-cpus", "--cpus", "-threads", "--threads"})) {
            if (!take_value()) return stop_with(2);
            bool ok = false;
            thread_value(v, ok);
            if (!ok) return reject(kThreadsMessage);
        } else if (parse_kv(a, "cpus", v) || parse_kv(a, "threads", v)) {
            // The key=value forms carry no dashes: "cpus=8" matches, while "--cpus=8" falls
            // through to the unknown option branch.
            bool ok = false;
            thread_value(v, ok);
            if (!ok) return reject(kThreadsMessage);
        } else if (is_any({"-small-deformation-limit", "--small-deformation-limit",
                           "-deformation-limit", "--deformation-limit"})) {
            if (!take_value()) return stop_with(2);
            bool ok = false;
            deformation_value(v, ok);
            if (!ok) return reject(kDeformationMessage);
        } else if (parse_kv(a, "small-deformation-limit", v) ||
                   parse_kv(a, "deformation-limit", v)) {
            bool ok = false;
            deformation_value(v, ok);
            if (!ok) return reject(kDeformationMessage);
        } else if (parse_kv(a, "input", v) || parse_kv(a, "inp", v)) {
            o.input = v;
        } else if (parse_kv(a, "out", v) || parse_kv(a, "output", v)) {
            o.result_dir = v;
        } else if (parse_kv(a, "ntfield", v)) {
            o.ntfield_input = v;
        } else if (!a.empty() && a[0] == '-') {
            err << "[ERROR] unknown option: " << a << "\n";
            usage(program, err);
            return stop_with(2);
        } else {
            // Kept until all options are known. With "8 -cpus 4" the thread count is 4, because
            // the 8 is looked at only after the option has set it.
            cl.positionals.push_back(a);
        }
    }

    for (const std::string& t : cl.positionals) {
        // At least one character must stand before the extension, and only ".inp" and ".INP"
        // count. A deck with another ending is still accepted through the last assignment below,
        // once the result directory is set.
        const bool deck_name =
            t.size() >= 5 && (t.compare(t.size() - 4, 4, ".inp") == 0 ||
                              t.compare(t.size() - 4, 4, ".INP") == 0);
        // The order of these tests decides the meaning of a word. "stress.inp Result 8" gives
        // deck, result directory and 8 threads; "Result model" gives the directory first and then
        // the deck, as neither word is a deck name or an integer.
        if (o.input.empty() && deck_name) {
            o.input = t;
        } else if (is_int_token(t)) {
            // An integer after the count is set is ignored. A token with a minus sign never gets
            // here, since the first loop treats it as an unknown option, so only the upper range
            // can fail. A 0 leaves the count unset.
            if (o.threads == 0) {
                std::int32_t n = 0;
                if (!leading_int(t, n)) return reject(kThreadsMessage);
                o.threads = n;
            }
        } else if (o.result_dir.empty()) {
            o.result_dir = t;
        } else if (o.input.empty()) {
            o.input = t;
        } else {
            return reject("[ERROR] unexpected positional: " + t);
        }
    }

    // Tested before the missing deck, so that -h alone ends with 0 and not with 2.
    if (cl.help) {
        usage(program, err);
        return stop_with(0);
    }
    if (o.input.empty()) {
        usage(program, err);
        return stop_with(2);
    }
    return outcome;
}

bool check_output_file_options(const SolverOptions& options, std::ostream& err) {
    namespace fs = std::filesystem;
    const std::pair<const char*, const std::string*> files[] = {{"--summary-json", &options.summary_json},
                                                                {"--log", &options.log},
                                                                {"--u-csv", &options.u_csv},
                                                                {"--nt-csv", &options.nt_csv}};
    // The default directory is filled in first, so a file placed in it is recognised even when no
    // -out was given.
    const std::string result_dir = result_dir_or_default(options.result_dir);
    for (const auto& [option, path] : files) {
        if (path->empty()) continue;
        std::error_code ec;
        // The error_code overload does not throw; a path that does not exist yet simply counts as
        // no directory, which is the normal case for an output file.
        if (fs::is_directory(fs::path(*path), ec)) {
            err << "[ERROR] " << option << " 指向目录而不是文件: " << *path << "\n";
            return false;
        }
        const std::string folder = fs::path(*path).parent_path().string();
        // A bare file name has no folder part and needs no further test.
        if (folder.empty() || fs::is_directory(fs::path(folder), ec)) continue;
        try {
            // A missing folder is accepted when it is the result directory, since the run creates
            // that one. Both sides go through path_compare_key, so that they are compared in the
            // same form.
            if (path_compare_key(folder) == path_compare_key(result_dir)) continue;
        } catch (const std::exception&) {
            continue;  // not decidable here; the run reports what it meets
        }
        err << "[ERROR] " << option << " 的目录不存在或不是目录: " << folder << "\n";
        return false;
    }
    return true;
}

std::string cap_thread_count(SolverOptions& options, unsigned logical_cores) {
    // A count of 0 cores is what the system reports when it cannot tell, and it is taken as 1. The
    // 64-bit type keeps the multiplication from overflowing.
    const long long cores = logical_cores > 0 ? logical_cores : 1;
    const long long cap = cores * kThreadsPerLogicalCore;
    // With 8 cores the cap is 32: a request for 100 becomes 32, and 32 stands. A count of 0, not
    // yet chosen, also passes unchanged.
    if (options.threads <= cap) return std::string();
    const std::string asked = std::to_string(options.threads);
    options.threads = static_cast<std::int32_t>(cap);
    return "[WARN] 并行线程数 " + asked + " 超过逻辑核心数 " + std::to_string(cores) + " 的 " +
           std::to_string(kThreadsPerLogicalCore) + " 倍，改用 " + std::to_string(cap) + " 个线程";
}

std::string cap_threads_to_address_space(SolverOptions& options, std::int32_t running, std::uint64_t room,
                                         std::uint64_t limit) {
    // Nothing is lowered when no threads beyond the running ones are wanted, or when the running
    // count is not positive and so gives no base to count from.
    if (options.threads <= running || running < 1) return std::string();
    const std::int32_t extra = threads_within(room);
    // Only the extra threads need room. With 16 asked, 4 running and room for 6, the extra 12 do
    // not fit and the count becomes 4 + 6 = 10.
    if (options.threads - running <= extra) return std::string();
    const std::string asked = std::to_string(options.threads);
    options.threads = running + extra;
    // The shift by 20 turns bytes into MiB. The limit serves this message alone; the decision
    // rests on room.
    return "[WARN] 并行线程数 " + asked + " 所需的地址空间超出上限 " + std::to_string(limit >> 20) +
           " MiB 的余量，改用 " + std::to_string(options.threads) + " 个线程";
}

}  // namespace quellarion
