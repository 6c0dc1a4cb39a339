// A long incremental run keeps the memory of a short one: a frame leaves
// memory once the next is made, and the final files are those of the frames
// as they were made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

// An elastic NLGEOM bar of 16 x 4 x 4 C3D8 pulled a little in fixed increments.
std::string bar_deck(int increments) {
    const int nx = 16, ny = 4, nz = 4;
    const auto node = [&](int i, int j, int k) { return 1 + i * (ny + 1) * (nz + 1) + j * (nz + 1) + k; };
    std::ostringstream d;
    d << "*HEADING\nbar of fixed increments\n*NODE\n";
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k)
                d << node(i, j, k) << ", " << 0.25 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
    d << "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
    int e = 1;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k)
                d << e++ << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
                  << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1)
                  << ", " << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
    d << "*NSET, NSET=FIX\n";
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k) d << node(0, j, k) << "\n";
    d << "*NSET, NSET=TIP\n";
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k) d << node(nx, j, k) << "\n";
    d << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000., 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n"
      << "*STEP, NLGEOM, INC=1000\n*STATIC, DIRECT\n" << 1.0 / increments << ", 1.\n"
      << "*BOUNDARY\nFIX, 1, 3\nTIP, 1, 1, 0.004\n*END STEP\n";
    return d.str();
}

double peak_bytes(const std::string& summary) {
    std::smatch m;
    const std::regex key(R"("peak_working_set_bytes": *([0-9]+))");
    if (!std::regex_search(summary, m, key)) return -1.0;
    return std::stod(m[1]);
}

// The sanitizer keeps freed blocks in a quarantine of up to 256 MiB, which a
// long run fills and a short one does not: the runs go without it, so that
// their peaks are their own.
class WithoutQuarantine {
public:
    WithoutQuarantine() {
        if (!qlr_test::kSanitized) return;
        const char* old = std::getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        if (had_) old_ = old;
        const std::string options = (had_ && !old_.empty() ? old_ + ":" : std::string()) + "quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~WithoutQuarantine() {
        if (!qlr_test::kSanitized) return;
        if (had_) setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
    }
    WithoutQuarantine(const WithoutQuarantine&) = delete;
    WithoutQuarantine& operator=(const WithoutQuarantine&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST(FrameMemory, PeakWorkingSetStaysFlatOverIncrements) {
    qlr_test::ScratchDir dir("qlr_frame_memory_");
    const WithoutQuarantine own_peaks;
    double peak[2] = {};
    int header_share[2] = {};
    const int increments[2] = {4, 120};
    for (int r = 0; r < 2; ++r) {
        const std::string stem = "bar" + std::to_string(increments[r]);
        dir.file(stem + ".inp", bar_deck(increments[r]));
        const qlr_test::ProgramRun run =
            qlr_test::run_program(dir.path(), {"-inp", stem + ".inp", "-out", "out" + stem});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        peak[r] = peak_bytes(qlr_test::slurp(dir / ("out" + stem) / (stem + ".summary.json")));
        ASSERT_GT(peak[r], 0.0);
        // Every frame is in the final files, whatever left memory.
        const std::string summary = qlr_test::slurp(dir / ("out" + stem) / (stem + ".summary.json"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"("n_inc": *([0-9]+))")));
        const int frames = std::stoi(m[1]);
        EXPECT_GE(frames, increments[r]);
        const std::string asc2 = qlr_test::slurp(dir / ("out" + stem) / (stem + ".asc2"));
        int headers = 0;  // one per block of a frame
        for (std::size_t at = asc2.find("Increment Number:"); at != std::string::npos;
             at = asc2.find("Increment Number:", at + 1))
            ++headers;
        EXPECT_EQ(headers % frames, 0) << stem;
        header_share[r] = headers / frames;
        const std::string last = stem + "_Step-" + std::to_string(frames) + "_U.csv";
        EXPECT_TRUE(std::filesystem::exists(dir / ("out" + stem) / last)) << last;
        EXPECT_NE(qlr_test::slurp(dir / ("out" + stem) / (stem + "_Step-1_U.csv")).find("\n1,"), std::string::npos);
    }
    EXPECT_EQ(header_share[0], header_share[1]);
    // Kept whole, the 116 more frames would take some 100 MiB.
    EXPECT_LT(peak[1], 1.2 * peak[0] + 24.0 * 1024 * 1024) << "short " << peak[0] << " long " << peak[1];
}

// Frames published now and then: the published ones leave memory and stand
// for themselves in the final file, the others stay whole and are written at
// the end; the files are those of a run that publishes every frame.
TEST(FrameMemory, FinalFilesDoNotDependOnWhichFramesWerePublished) {
    qlr_test::ScratchDir dir("qlr_frame_parts_");
    dir.file("bar.inp", bar_deck(7));
    const std::vector<std::vector<std::string>> options = {{}, {"--live-output-every", "3"}};
    std::vector<std::vector<std::string>> files;
    for (std::size_t r = 0; r < options.size(); ++r) {
        const std::string out = "out" + std::to_string(r);
        std::vector<std::string> args = {"-inp", "bar.inp", "-out", out};
        args.insert(args.end(), options[r].begin(), options[r].end());
        const qlr_test::ProgramRun run = qlr_test::run_program(dir.path(), args);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> texts = {qlr_test::slurp(dir / out / "bar.asc2")};
        for (int k = 1; k <= 7; ++k)
            texts.push_back(qlr_test::slurp(dir / out / ("bar_Step-" + std::to_string(k) + "_U.csv")));
        files.push_back(texts);
        for (const auto& entry : std::filesystem::directory_iterator(dir / out))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    ASSERT_FALSE(files[0][0].empty());
    for (std::size_t k = 0; k < files[0].size(); ++k) EXPECT_EQ(files[0][k], files[1][k]) << "file " << k;
}

}  // namespace
