/*
 * Runs the command line parser on argument lists held in memory and compares its stop flag, exit
 * code, error text and filled options with tables of expected results. The helper parse collects
 * the error text in a string stream, so nothing is started and nothing reaches the console. The
 * help text is made by the program's own usage function, so the cases that expect help compare
 * with what it prints at that moment. Separate tests cover the token helpers and the lowering of
 * the thread count to the address space left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.hpp"

using namespace quellarion;

namespace {

// What one parse gave: the outcome and the whole error text. In first_line, a text without a line
// break makes find return npos, so substr hands back the text as it is, and an empty text stays
// empty.
struct Parsed {
    CommandLineOutcome outcome;
    std::string err;
    std::string first_line() const { return err.substr(0, err.find('\n')); }
};

Parsed parse(const std::vector<std::string>& args) {
    std::ostringstream err;
    // The error text starts empty here because the stream is filled during the call; it is copied
    // over once the parser has returned.
    Parsed p{parse_command_line(args, "prog", err), ""};
    p.err = err.str();
    return p;
}

std::string help_text() {
    std::ostringstream s;
    usage("prog", s);
    return s.str();
}

}  // namespace

TEST(CommandLine, HelpTextHas55Lines) {
    const std::string h = help_text();
    // Counts line breaks, so a last line without one would not be counted. Adding or removing an
    // option's line in the help changes this number.
    std::size_t lines = 0;
    for (char c : h) lines += c == '\n';
    EXPECT_EQ(lines, 55u);
    EXPECT_EQ(h.substr(0, h.find('\n')),
              "Quellarion 1.8.5 - 线性静力(装配/C3D8I/DLOAD/TIE/壳梁弹簧) / DC3D* 稳态传热");
    // The leading line break in the searched text ties the match to the start of a line, and the
    // trailing one to its end.
    EXPECT_NE(h.find("\n  prog -inp <model.inp> [-out <结果目录>] [选项]\n"), std::string::npos);
    EXPECT_NE(h.find("\n  prog -inp stress.inp -out Result --temp-map fem --msh Tube.msh --temp "
                     "Tube.temp\n\n退出码: 0 成功 | 1 失败 | 2 参数错误 | 3 输入不存在\n"),
              std::string::npos);
}

// argv -> exit code (or -1 for "goes on") and the first line on standard error.
TEST(CommandLine, ExitCodesAndFirstErrorLine) {
    // Shared by the cases that end in help, with exit code 0 when help was asked for and 2 when
    // the input is missing.
    const std::string help_first = help_text().substr(0, help_text().find('\n'));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string first;
    };
    // The order of arguments matters in some rows. After -h the parser still looks at the rest, so
    // a later --bogus turns the code into 2, while --version ends the parse at once and hides a
    // --bogus behind it. Some numbers sit just past a limit: 4294967297 is 2^32 + 1, which would
    // become 1 if cut to 32 bits, and 18446744073709551616 is 2^64. For --cpus, 4x is taken by its
    // leading number but x4 is refused.
    const std::vector<Case> cases = {
        {{}, 2, help_first},
        {{"-h"}, 0, help_first},
        {{"--help", "-inp", "a.inp"}, 0, help_first},
        {{"-h", "--bogus"}, 2, "[ERROR] unknown option: --bogus"},
        {{"-h", "a.inp", "b", "c"}, 2, "[ERROR] unexpected positional: c"},
        {{"--version"}, 0, ""},
        {{"--bogus", "--version"}, 2, "[ERROR] unknown option: --bogus"},
        {{"-inp", "a.inp", "--version", "--bogus"}, 0, ""},
        {{"-inp"}, 2, "[ERROR] missing argument for -inp"},
        {{"-inp", "a.inp", "--log"}, 2, "[ERROR] missing argument for --log"},
        {{"-inp", "a.inp", "--cpus", "0"}, 2, "[ERROR] 并行线程数必须大于等于 1"},
        {{"-inp", "a.inp", "--cpus", "x4"}, 2, "[ERROR] 并行线程数必须大于等于 1"},
        {{"-inp", "a.inp", "cpus=0"}, 2, "[ERROR] 并行线程数必须大于等于 1"},
        {{"-inp", "a.inp", "--threads", "99999999999"}, 2, "[ERROR] 并行线程数必须大于等于 1"},
        {{"-inp", "a.inp", "--live-output-every", "2.5"}, 2, "[ERROR] 增量结果输出间隔必须为正整数"},
        {{"-inp", "a.inp", "--live-output-every", "0"}, 2, "[ERROR] 增量结果输出间隔必须为正整数"},
        {{"-inp", "a.inp", "--live-output-every", "4294967297"}, 2,
         "[ERROR] 增量结果输出间隔必须为正整数"},
        {{"-inp", "a.inp", "--max-sparse-triplets", "-1"}, 2,
         "[ERROR] --max-sparse-triplets 必须是非负整数"},
        {{"-inp", "a.inp", "--max-sparse-triplets", " -1"}, 2,
         "[ERROR] --max-sparse-triplets 必须是非负整数"},
        {{"-inp", "a.inp", "--max-sparse-triplets", "many"}, 2,
         "[ERROR] --max-sparse-triplets 必须是非负整数"},
        {{"-inp", "a.inp", "--max-sparse-triplets", "18446744073709551616"}, 2,
         "[ERROR] --max-sparse-triplets 必须是非负整数"},
        {{"-inp", "a.inp", "--max-solve-seconds", "-1"}, 2, "[ERROR] --max-solve-seconds 必须是非负数"},
        {{"-inp", "a.inp", "--max-solve-seconds", "nan"}, 2, "[ERROR] --max-solve-seconds 必须是非负数"},
        {{"-inp", "a.inp", "--max-solve-seconds", "1e999"}, 2,
         "[ERROR] --max-solve-seconds 必须是非负数"},
        {{"-inp", "a.inp", "--max-working-set-mb", "abc"}, 2,
         "[ERROR] --max-working-set-mb 必须是非负数"},
        {{"-inp", "a.inp", "--sparse-backend", "pardiso"}, 2,
         "[ERROR] --sparse-backend 仅支持 eigen|amgcl|mkl|mumps"},
        {{"-inp", "a.inp", "-analysis", "modal"}, 2, "[ERROR] -analysis 仅支持 heat|static"},
        {{"-inp", "a.inp", "--temp-map", "cubic"}, 2,
         "[ERROR] 未知 --temp-map: cubic（auto|nodeid|fem|nearest|idw）"},
        {{"-inp", "a.inp", "--small-deformation-limit", "0"}, 2, "[ERROR] 小变形极限必须大于 0"},
        {{"-inp", "a.inp", "deformation-limit=nan"}, 2, "[ERROR] 小变形极限必须大于 0"},
        {{"-inp", "a.inp", "-job"}, 2, "[ERROR] 已移除 job 参数（无必要）。"},
        {{"job=x", "-inp", "a.inp"}, 2, "[ERROR] 已移除 job 参数（无必要）。"},
        {{"-inp", "a.inp", "-"}, 2, "[ERROR] unknown option: -"},
        {{"inp="}, 2, help_first},
        {{"out"}, 2, help_first},
        {{"a", "b", "c"}, 2, "[ERROR] unexpected positional: c"},
        {{"-inp", "a.inp", "--cpus", "4x"}, -1, ""},
        {{"a.inp"}, -1, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        // The brackets keep an empty argument or one with a leading blank visible in a failure
        // message.
        for (const auto& a : c.args) joined += "[" + a + "]";
        const Parsed p = parse(c.args);
        // The exit code counts only when the parser stopped; -1 is the table's mark for a parse
        // that goes on.
        const int code = p.outcome.stop ? p.outcome.exit_code : -1;
        EXPECT_EQ(code, c.code) << joined;
        EXPECT_EQ(p.first_line(), c.first) << joined;
    }
}

TEST(CommandLine, JobParameterPrintsThreeLines) {
    // Compares the whole text, so an additional line of help after the three would fail here.
    const Parsed p = parse({"--job", "x"});
    EXPECT_EQ(p.err,
              "[ERROR] 已移除 job 参数（无必要）。\n"
              "        请用 -out <结果目录>；文件名自动取 inp 主名。\n"
              "        例: -inp stress.inp -out Result\n");
}

TEST(CommandLine, UnknownOptionIsFollowedByHelp) {
    const Parsed p = parse({"--bogus"});
    EXPECT_EQ(p.err, "[ERROR] unknown option: --bogus\n" + help_text());
}

TEST(CommandLine, ValuesAndDefaults) {
    {
        // With one input and nothing else, the options must hold their defaults. The 0 for threads
        // means that no count was asked for.
        const Parsed p = parse({"a.inp"});
        const SolverOptions& o = p.outcome.command.options;
        EXPECT_EQ(o.input, "a.inp");
        EXPECT_EQ(o.result_dir, "");
        EXPECT_EQ(o.threads, 0);
        EXPECT_EQ(o.verbosity, 1);
        EXPECT_TRUE(o.echo_to_console);
        EXPECT_EQ(o.live_output_every, 1);
        EXPECT_EQ(o.temp_map.mode, TempMapMode::Auto);
        EXPECT_EQ(o.temp_map.idw_k, 8);
        EXPECT_DOUBLE_EQ(o.temp_map.idw_power, 2.0);
        EXPECT_DOUBLE_EQ(o.exterior_tol, 0.05);
        EXPECT_DOUBLE_EQ(o.small_deformation_limit, 0.1);
        EXPECT_EQ(o.sparse_backend, SparseBackend::eigen);
        EXPECT_EQ(p.outcome.command.analysis, "");
    }
    {
        // The option -out takes the next argument whatever it looks like, so -q becomes the result
        // folder and the verbosity stays 1. The other values show how loosely numbers are read: +3
        // keeps its sign, 1.5mm gives 1.5, and 99999999999 is cut to the largest 32-bit integer.
        // The names AMGCL and HEAT are taken in upper case as well.
        const Parsed p = parse({"-out", "-q", "-i", "m.inp", "--cpus", "4x", "--live-output-every",
                                "+3", "--sparse-backend", "AMGCL", "-analysis", "HEAT",
                                "--exterior-tol", "0.2", "--absolute-exterior-tol", "1.5mm",
                                "--no-interpolate", "--temp-map", "fem", "--temp-idw-k", "99999999999",
                                "--max-sparse-triplets", " 12abc", "--max-solve-seconds", "0",
                                "--max-working-set-mb", " 512.5MB", "small-deformation-limit=inf",
                                "--keep-initial", "-check", "--no-legacy-asc2", "--max-inc", "7"});
        // Stops the test here on a refused line, since the options checked below would mean
        // nothing then.
        ASSERT_FALSE(p.outcome.stop) << p.err;
        const CommandLine& cl = p.outcome.command;
        const SolverOptions& o = cl.options;
        EXPECT_EQ(o.result_dir, "-q");
        EXPECT_EQ(o.verbosity, 1);
        EXPECT_EQ(o.input, "m.inp");
        EXPECT_EQ(o.threads, 4);
        EXPECT_EQ(o.live_output_every, 3);
        EXPECT_EQ(o.sparse_backend, SparseBackend::amgcl);
        EXPECT_EQ(cl.analysis, "heat");
        EXPECT_DOUBLE_EQ(o.exterior_tol, 0.2);
        // One option fills two records, the run's own tolerance and the one of the temperature
        // mapping, and the two must agree.
        EXPECT_DOUBLE_EQ(o.temp_map.exterior_tol, 0.2);
        EXPECT_DOUBLE_EQ(o.absolute_exterior_tol, 1.5);
        EXPECT_DOUBLE_EQ(o.temp_map.absolute_exterior_tol, 1.5);
        EXPECT_FALSE(o.interpolate);
        EXPECT_EQ(o.temp_map.mode, TempMapMode::Fem);
        EXPECT_EQ(o.temp_map.idw_k, std::numeric_limits<std::int32_t>::max());
        EXPECT_EQ(o.max_sparse_triplets, 12u);
        EXPECT_DOUBLE_EQ(o.max_solve_seconds, 0.0);
        EXPECT_DOUBLE_EQ(o.max_working_set_mb, 512.5);
        EXPECT_TRUE(std::isinf(o.small_deformation_limit));
        EXPECT_FALSE(o.zero_initial_temperatures);
        EXPECT_TRUE(o.check_only);
        EXPECT_FALSE(o.legacy_asc2);
        EXPECT_EQ(o.max_increments, 7);
    }
    {
        // The later -v undoes the earlier -q, both in the verbosity and in the echo to the
        // console.
        const Parsed p = parse({"-q", "-inp", "a.inp", "-v", "threads=8", "ntfield=t.ntfield",
                                "output=R", "-out", "S", "--sparse-backend", "mkl"});
        const SolverOptions& o = p.outcome.command.options;
        EXPECT_EQ(o.verbosity, 2);
        EXPECT_TRUE(o.echo_to_console);
        EXPECT_EQ(o.threads, 8);
        EXPECT_EQ(o.ntfield_input, "t.ntfield");
        EXPECT_EQ(o.result_dir, "S");  // the last occurrence wins
        EXPECT_EQ(o.sparse_backend, SparseBackend::mkl);
    }
    {
        const Parsed p = parse({"-q", "-inp", "a.inp"});
        EXPECT_EQ(p.outcome.command.options.verbosity, 0);
        EXPECT_FALSE(p.outcome.command.options.echo_to_console);
    }
}

TEST(CommandLine, Positionals) {
    struct Case {
        std::vector<std::string> args;
        std::string input, result_dir;
        std::int32_t threads;
    };
    // A positional that ends in .inp becomes the input wherever it stands, and a whole number
    // becomes the thread count, the first one winning: out 8 model.inp 3 gives 8 threads. The
    // ending .Inp and the bare name .inp do not count as an input when x.inp follows. Without such
    // an ending, a b gives b as input and a as result folder. An input already given by input=
    // leaves j.inp to be the result folder, and an empty argument is passed over.
    const std::vector<Case> cases = {
        {{"stress.inp", "Result", "8"}, "stress.inp", "Result", 8},
        {{"8", "Result", "stress.inp"}, "stress.inp", "Result", 8},
        {{"out", "8", "model.inp", "3"}, "model.inp", "out", 8},
        {{"model.INP"}, "model.INP", "", 0},
        {{"model.Inp", "x.inp"}, "x.inp", "model.Inp", 0},
        {{".inp", "x.inp"}, "x.inp", ".inp", 0},
        {{"-out", "A", "B"}, "B", "A", 0},
        {{"a", "b"}, "b", "a", 0},
        {{"input=k.dat", "j.inp"}, "k.dat", "j.inp", 0},
        {{"a.inp", "", "x"}, "a.inp", "x", 0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        const Parsed p = parse(c.args);
        ASSERT_FALSE(p.outcome.stop) << joined << p.err;
        EXPECT_EQ(p.outcome.command.options.input, c.input) << joined;
        EXPECT_EQ(p.outcome.command.options.result_dir, c.result_dir) << joined;
        EXPECT_EQ(p.outcome.command.options.threads, c.threads) << joined;
    }
}

TEST(CommandLine, TokenHelpers) {
    // The whole token must be an optional sign and digits, so a blank on either side or a trailing
    // letter rules it out.
    for (const char* t : {"0", "+3", "-12", "007"}) EXPECT_TRUE(is_int_token(t)) << t;
    for (const char* t : {"", "+", "-", "1.0", " 1", "1 ", "4x", "+-1"}) EXPECT_FALSE(is_int_token(t)) << t;
    // The preset word shows that a failed match leaves the output as it was. A match splits at the
    // first equals sign, so out=a=b gives a=b, and an empty value still counts as a match.
    std::string out = "keep";
    EXPECT_FALSE(parse_kv("input", "input", out));
    EXPECT_FALSE(parse_kv("inputs=x", "input", out));
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(parse_kv("input=", "input", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(parse_kv("out=a=b", "out", out));
    EXPECT_EQ(out, "a=b");
}

// Threads beyond those already running must find their address space under
// the limit: OpenBLAS would retry a buffer it cannot reserve for ever.
TEST(CommandLine, ThreadsAreLoweredToTheAddressSpaceLeft) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::int32_t asked, running;
        std::uint64_t room, limit;
        std::int32_t kept;
        const char* warning;
    };
    // Each thread beyond the running ones needs 256 MiB in these rows. Going from 8 to 32 takes 24
    // * 256 MiB; with one byte less only 23 more fit, which gives 31. With 3 running and 700 MiB
    // left, two more fit, which gives 5. A request at or below the running count stays as it is
    // even with no room, so the count never falls below the threads already there.
    const Case cases[] = {
        {32, 8, kNoLimit, 0, 32, ""},
        {0, 8, 0, 1024 * kMiB, 0, ""},  // the default team is already reserved
        {8, 8, 0, 1024 * kMiB, 8, ""},
        {4, 8, 0, 1024 * kMiB, 4, ""},
        {32, 8, 24 * 256 * kMiB, 8192 * kMiB, 32, ""},
        {32, 8, 24 * 256 * kMiB - 1, 8192 * kMiB, 31,
         "[WARN] 并行线程数 32 所需的地址空间超出上限 8192 MiB 的余量，改用 31 个线程"},
        {2000, 3, 700 * kMiB, 1024 * kMiB, 5,
         "[WARN] 并行线程数 2000 所需的地址空间超出上限 1024 MiB 的余量，改用 5 个线程"},
        {16, 2, 100 * kMiB, 1024 * kMiB, 2,
         "[WARN] 并行线程数 16 所需的地址空间超出上限 1024 MiB 的余量，改用 2 个线程"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " asked, " << c.running << " running");
        SolverOptions options;
        options.threads = c.asked;
        // The call lowers the count inside options and returns the warning, which is empty when
        // the count was kept.
        EXPECT_EQ(cap_threads_to_address_space(options, c.running, c.room, c.limit), c.warning);
        EXPECT_EQ(options.threads, c.kept);
    }
}
