#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "results/csv_tables.hpp"
#include "results/postprocess.hpp"
#include "results/write_asc2.hpp"
#include "results_fixtures.hpp"
#include "support/test_support.hpp"

using namespace quellarion;
namespace fs = std::filesystem;

namespace {

using qlr_test::slurp;

class ThreadCount {
public:
    explicit ThreadCount(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

// A block large enough that every table is written in several parallel blocks,
// with two frames of different fields.
class FrameFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qlr_frames_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        model = test::make_block(14, 9, 9, 7.0, 3.0, 3.0);
        const DofMap dm = build_dof_map(model);
        const auto u1 = test::field_vector(model, dm, [](const std::array<double, 3>& x) {
            return std::array<double, 3>{1e-3 * x[0] * x[1], -2.5e-4 * x[1], -2.5e-4 * x[2] * x[0]};
        });
        const auto u2 = test::field_vector(model, dm, [](const std::array<double, 3>& x) {
            return std::array<double, 3>{-0.0, 4e-4 * x[0] * x[0], 1e-300 * x[2]};
        });
        std::map<std::int32_t, double> dT;
        for (const auto& [nid, x] : model.nodes) dT[nid] = 0.0;
        frames.push_back(compute_fields(KernelContext{}, model, dm, u1, dT, 0.5, 1, nullptr));
        frames.push_back(compute_fields(KernelContext{}, model, dm, u2, dT, 1.0, 2, nullptr));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    Model model;
    std::vector<FieldResult> frames;
};

TEST_F(FrameFiles, JoinedFrameFilesEqualTheAllFrameFile) {
    ASSERT_EQ(model.nodes.size(), 1500u);  // more rows than one block holds
    write_asc2(path("all.asc2"), model, frames);
    write_asc2_frame(path("frame-0.asc2"), model, frames[0]);
    write_asc2_frame(path("frame-1.asc2"), model, frames[1]);
    write_asc2_joined(path("joined.asc2"), {path("frame-0.asc2"), path("frame-1.asc2")});
    const std::string all = slurp(dir / "all.asc2");
    EXPECT_GT(all.size(), 1000000u);
    EXPECT_EQ(slurp(dir / "joined.asc2"), all);
    EXPECT_EQ(slurp(dir / "frame-0.asc2") + slurp(dir / "frame-1.asc2"), all);
}

// Every way of joining (a link of the only frame, the kernel's copy, the plain
// copy through a buffer) gives the bytes the frames were formatted into, over a
// previous file and a stale temporary alike.
TEST_F(FrameFiles, EveryWayOfJoiningGivesTheFormattedFrames) {
    write_asc2_frame(path("frame-0.asc2"), model, frames[0]);
    write_asc2_frame(path("frame-1.asc2"), model, frames[1]);
    const std::vector<FieldResult> first_only{frames[0]};
    write_asc2(path("one.asc2"), model, first_only);
    write_asc2(path("two.asc2"), model, frames);
    const std::string one = slurp(dir / "one.asc2");
    const std::string two = slurp(dir / "two.asc2");
    ASSERT_LT(one.size(), two.size());
    struct Case {
        std::vector<std::string> parts;
        bool plain_copy;
        const std::string* expected;
    };
    const Case cases[] = {
        {{path("frame-0.asc2")}, false, &one},
        {{path("frame-0.asc2")}, true, &one},
        {{path("frame-0.asc2"), path("frame-1.asc2")}, false, &two},
        {{path("frame-0.asc2"), path("frame-1.asc2")}, true, &two},
    };
    for (const Case& c : cases) {
        const std::string target = path("joined.asc2");
        {
            // A file of its own: the previous case may have left a link to a frame.
            fs::remove(target);
            std::ofstream(target) << "an older and longer result file" << std::string(4096, 'x');
            std::ofstream(target + ".tmp") << "left by an interrupted run";
        }
        write_asc2_joined(target, c.parts, c.plain_copy);
        const std::string what = std::to_string(c.parts.size()) + " frames, plain " +
                                 std::to_string(c.plain_copy);
        EXPECT_TRUE(slurp(target) == *c.expected) << what;
        EXPECT_FALSE(fs::exists(target + ".tmp")) << what;
    }
}

// The only frame's file is the final file under a second name; publishing a
// frame again replaces the frame's name and leaves the final file as it was.
TEST_F(FrameFiles, ALinkedFinalFileOutlivesItsFrameFile) {
    write_asc2_frame(path("frame-0.asc2"), model, frames[0]);
    const std::string first = slurp(dir / "frame-0.asc2");
    write_asc2_joined(path("final.asc2"), {path("frame-0.asc2")});
    EXPECT_TRUE(fs::equivalent(dir / "final.asc2", dir / "frame-0.asc2"));
    write_asc2_frame(path("frame-0.asc2"), model, frames[1]);
    EXPECT_EQ(slurp(dir / "final.asc2"), first);
    fs::remove_all(dir / "frame-0.asc2");
    EXPECT_EQ(slurp(dir / "final.asc2"), first);
    // The plain copy is a file of its own.
    write_asc2_frame(path("frame-0.asc2"), model, frames[0]);
    write_asc2_joined(path("copy.asc2"), {path("frame-0.asc2")}, true);
    EXPECT_FALSE(fs::equivalent(dir / "copy.asc2", dir / "frame-0.asc2"));
    EXPECT_EQ(slurp(dir / "copy.asc2"), first);
}

TEST_F(FrameFiles, JoiningAMissingFrameFileFails) {
    write_asc2_frame(path("frame-0.asc2"), model, frames[0]);
    try {
        write_asc2_joined(path("joined.asc2"), {path("frame-0.asc2"), path("frame-9.asc2")});
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法读取: " + path("frame-9.asc2"));
    }
}

// The tables are formatted block by block on the threads and written in order:
// the bytes are those of one thread.
TEST_F(FrameFiles, ResultFilesAreTheSameForAnyThreadCount) {
    std::map<int, std::vector<std::string>> files;
    for (int threads : {1, 2, 3, 8}) {
        ThreadCount scope(threads);
        const std::string tag = std::to_string(threads);
        write_asc2(path(tag + ".asc2"), model, frames);
        write_u_csv(path(tag + "_U.csv"), model, frames.back());
        write_t_csv(path(tag + "_NT.csv"), model);
        write_peeq_csv(path(tag + "_PEEQ.csv"), frames.back());
        write_contact_csv(path(tag + "_CONTACT.csv"), model, frames.back());
        for (const char* suffix : {".asc2", "_U.csv", "_NT.csv", "_PEEQ.csv", "_CONTACT.csv"}) {
            files[threads].push_back(slurp(dir / (tag + suffix)));
        }
    }
    for (int threads : {2, 3, 8}) {
        for (std::size_t k = 0; k < files[1].size(); ++k) {
            EXPECT_EQ(files[threads][k], files[1][k]) << threads << " threads, file " << k;
        }
    }
    EXPECT_NE(files[1][1].find("\n1,"), std::string::npos);
}

}  // namespace
