#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <string>

#include "base/input_diagnostics.hpp"
#include "base/json_quote.hpp"
#include "driver/live_results.hpp"
#include "model/model.hpp"

namespace fs = std::filesystem;

namespace quellarion {

// Reaches the generic frame publication, so frames can be published without
// the ASC2 writer.
struct LiveResultsTestAccess {
    static void publish_text(LiveResults& live, int step, int inc, double step_time,
                             double total_time, const std::string& text) {
        live.publish_frame(step, inc, step_time, total_time, [&](const std::string& path) {
            std::ofstream(path, std::ios::binary) << text;
        });
    }
    // The same through the two threads of a run's frames; no text leaves no
    // file, so that the move into place fails. on_commit: the text is written
    // by the committing thread, as a small model's frame is.
    static void publish_later(LiveResults& live, int inc, const std::string* text, std::function<void()> before,
                              std::function<void()> after, bool on_commit = false) {
        live.publish_frame_later(
            1, inc, 1.0, 1.0,
            [text, on_commit](const std::string& path) -> std::function<void(const std::string&)> {
                const auto write = [text](const std::string& at) {
                    if (text) std::ofstream(at, std::ios::binary) << *text;
                };
                if (on_commit) return write;
                write(path);
                return {};
            },
            std::move(before), std::move(after));
    }
    // Leaves no file behind: the move into place is what fails.
    static void publish_nothing(LiveResults& live) {
        live.publish_frame(1, 1, 1.0, 1.0, [](const std::string&) {});
    }
    static std::uint64_t manifest_bytes_written(const LiveResults& live) { return live.manifest_bytes_written_; }
    // Frame files are flushed through flush (1 for a file flushed).
    static void flush_frames_with(LiveResults& live,
                                  std::function<std::vector<unsigned char>(const std::vector<std::string>&)> flush) {
        live.flush_frames_ = std::move(flush);
    }
    static void publish_failing(LiveResults& live) {
        live.publish_frame(1, 1, 1.0, 1.0, [](const std::string& path) {
            std::ofstream(path) << "partial";
            throw std::runtime_error("写入失败: " + path);
        });
    }
};

}  // namespace quellarion

using namespace quellarion;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool all_digits_around_dash(const std::string& s) {
    const auto dash = s.find('-');
    return dash != std::string::npos && all_digits(s.substr(0, dash)) &&
           all_digits(s.substr(dash + 1));
}

// The manifest with its clock field replaced, so it can be compared byte for byte.
std::string manifest_text(const LiveResults& live) {
    std::string text = read_file(live.manifest_path);
    const std::string key = "\"updated_unix_ms\":";
    const auto at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << text;
        return text;
    }
    const auto begin = at + key.size();
    auto end = begin;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    EXPECT_GT(end, begin) << text;
    return text.replace(begin, end - begin, "T");
}

std::string expected_manifest(const LiveResults& live, const std::string& model,
                              const std::string& status, const std::string& error,
                              const std::string& frames) {
    return "{\"schema\":\"quellarion.results.v1\",\"run_id\":\"" + live.run_id +
           "\",\"source_inp\":\"" + live.source_inp + "\",\"model\":\"" + model +
           "\",\"status\":\"" + status + "\",\"error\":" + error +
           ",\"updated_unix_ms\":T,\"pid\":" + std::to_string(getpid()) + ",\"frames\":[" +
           frames + "]}\n";
}

class Live : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qlr_live_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        result = (dir / "Result").string();
        deck = (dir / "beam.inp").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    std::string result, deck;
};

}  // namespace

TEST(JsonQuote, Escapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"a\tb\"c\xE5\x8D\x95", "\"a\\u0009b\\\"c\xE5\x8D\x95\""},
        {"\\", "\"\\\\\""},
        {"line\nnext\r", "\"line\\u000anext\\u000d\""},
        {std::string("\x00\x1f\x7f/", 4), "\"\\u0000\\u001f\x7f/\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

TEST_F(Live, FirstManifestAndRunDirectory) {
    LiveResults live(result, deck, nullptr);
    EXPECT_TRUE(all_digits_around_dash(live.run_id)) << live.run_id;
    EXPECT_EQ(live.run_dir, result + "/beam.runs/" + live.run_id);
    EXPECT_TRUE(fs::is_directory(live.run_dir));
    EXPECT_EQ(live.manifest_path, result + "/beam.results.json");
    EXPECT_EQ(manifest_text(live), expected_manifest(live, "", "RUNNING", "\"\"", ""));
    // Nothing but the manifest and the lock are left beside the run directory.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(result)) {
        ++entries;
        EXPECT_TRUE(e.path().filename() == "beam.results.json" ||
                    e.path().filename() == "beam.results.lock" ||
                    e.path().filename() == "beam.runs")
            << e.path();
    }
    EXPECT_EQ(entries, 3);
}

TEST_F(Live, ModelFileAndFrames) {
    LiveResults live(result, deck, nullptr);
    Model model;
    model.nodes[2] = {1.0, 0.5, 0.1};
    model.nodes[1] = {0.0, -2.0, 1e-5};
    Element el;
    el.type = "T3D2";
    el.nodes = {2, 1};
    model.elements[7] = el;
    live.set_model(model);
    EXPECT_EQ(read_file(fs::path(live.run_dir) / "model.json"),
              "{\"nodes\":[[1,0,-2,1.0000000000000001e-05],[2,1,0.5,0.10000000000000001]],"
              "\"elements\":[[7,\"T3D2\",[2,1]]]}\n");
    const std::string model_rel = "beam.runs/" + live.run_id + "/model.json";
    EXPECT_EQ(live.model_file, model_rel);
    EXPECT_EQ(manifest_text(live), expected_manifest(live, model_rel, "RUNNING", "\"\"", ""));

    LiveResultsTestAccess::publish_text(live, 1, 3, 0.5, 1.5, "frame zero");
    LiveResultsTestAccess::publish_text(live, 2, 1, 1.0, 2.0, "frame one!");
    const std::string f0 = "beam.runs/" + live.run_id + "/frame-0.asc2";
    const std::string f1 = "beam.runs/" + live.run_id + "/frame-1.asc2";
    EXPECT_EQ(read_file(fs::path(result) / f0), "frame zero");
    EXPECT_FALSE(fs::exists(fs::path(result) / (f0 + ".tmp")));
    EXPECT_GT(live.publish_seconds, 0.0);
    live.finish("COMPLETED", "");
    EXPECT_EQ(manifest_text(live),
              expected_manifest(live, model_rel, "COMPLETED", "\"\"",
                                "{\"index\":0,\"step_index\":1,\"increment\":3,\"step_time\":0.5,"
                                "\"total_time\":1.5,\"bytes\":10,\"file\":\"" + f0 + "\"},"
                                "{\"index\":1,\"step_index\":2,\"increment\":1,\"step_time\":1,"
                                "\"total_time\":2,\"bytes\":10,\"file\":\"" + f1 + "\"}"));
    // The temporary manifest carries the run id and is gone after the move.
    EXPECT_FALSE(fs::exists(live.manifest_path + "." + live.run_id + ".tmp"));
}

TEST_F(Live, NonFiniteNumbersAreNull) {
    LiveResults live(result, deck, nullptr);
    Model model;
    model.nodes[1] = {std::nan(""), std::numeric_limits<double>::infinity(), 0.0};
    live.set_model(model);
    EXPECT_EQ(read_file(fs::path(live.run_dir) / "model.json"),
              "{\"nodes\":[[1,null,null,0]],\"elements\":[]}\n");
}

TEST_F(Live, EmptyModel) {
    LiveResults live(result, deck, nullptr);
    live.set_model(Model{});
    EXPECT_EQ(read_file(fs::path(live.run_dir) / "model.json"), "{\"nodes\":[],\"elements\":[]}\n");
}

TEST_F(Live, FailedStatusAndEscapedError) {
    LiveResults live(result, deck, nullptr);
    live.finish("FAILED", "[INVALID_INPUT] a\tb \"c\" \\ 单元");
    EXPECT_EQ(manifest_text(live),
              expected_manifest(live, "", "FAILED",
                                "\"[INVALID_INPUT] a\\u0009b \\\"c\\\" \\\\ 单元\"", ""));
}

TEST_F(Live, FailedFrameIsNotListed) {
    LiveResults live(result, deck, nullptr);
    LiveResultsTestAccess::publish_text(live, 1, 1, 1.0, 1.0, "ok");
    const std::string before = manifest_text(live);
    EXPECT_THROW(LiveResultsTestAccess::publish_failing(live), std::runtime_error);
    EXPECT_EQ(live.frames.size(), 1u);
    EXPECT_EQ(manifest_text(live), before);
    EXPECT_FALSE(fs::exists(fs::path(live.run_dir) / "frame-1.asc2"));
    // The next frame keeps the numbering of the listed frames.
    LiveResultsTestAccess::publish_text(live, 1, 2, 2.0, 2.0, "ok");
    EXPECT_EQ(live.frames.back().file, "beam.runs/" + live.run_id + "/frame-1.asc2");
    EXPECT_NE(manifest_text(live), before);
}

// A frame goes into place unflushed; the manifest names it only once its
// data is on disk, and the last manifest names every frame.
TEST_F(Live, ManifestListsOnlyFramesOnDisk) {
    LiveResults live(result, deck, nullptr);
    std::set<std::string> flushed;
    LiveResultsTestAccess::flush_frames_with(live, [&](const std::vector<std::string>& files) {
        flushed.insert(files.begin(), files.end());
        return std::vector<unsigned char>(files.size(), 1);
    });
    const auto check_listed = [&] {
        const std::string text = read_file(live.manifest_path);
        for (std::size_t k = 0; k < 40; ++k) {
            const std::string name = "frame-" + std::to_string(k) + ".asc2";
            if (text.find("/" + name + "\"") != std::string::npos) {
                EXPECT_TRUE(flushed.count((fs::path(live.run_dir) / name).string())) << name << " listed unflushed";
            }
        }
    };
    for (int k = 0; k < 40; ++k) {
        LiveResultsTestAccess::publish_text(live, 1, k + 1, 0.025 * (k + 1), 0.025 * (k + 1), "f");
        check_listed();
    }
    live.finish("COMPLETED", "");
    check_listed();
    EXPECT_EQ(flushed.size(), 40u);
    EXPECT_NE(read_file(live.manifest_path).find("/frame-39.asc2\""), std::string::npos);
}

// A frame whose data does not reach the disk is never listed, nor are the
// frames flushed with it behind it: their files go, the failure comes out at
// once (or from the closing as completed), and the next frame takes the lost
// one's number.
TEST_F(Live, AFrameNotOnDiskIsNeverListed) {
    LiveResults live(result, deck, nullptr);
    std::string refused;
    LiveResultsTestAccess::flush_frames_with(live, [&](const std::vector<std::string>& files) {
        std::vector<unsigned char> synced(files.size(), 1);
        for (std::size_t k = 0; k < files.size(); ++k) synced[k] = files[k] == refused ? 0 : 1;
        return synced;
    });
    LiveResultsTestAccess::publish_text(live, 1, 1, 1.0, 1.0, "ok");
    const std::string listed = manifest_text(live);
    const std::string lost = (fs::path(live.run_dir) / "frame-1.asc2").string();
    refused = lost;
    try {
        LiveResultsTestAccess::publish_text(live, 1, 2, 2.0, 2.0, "lost");
        ADD_FAILURE() << "a frame not on disk was published";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法原子发布结果: " + lost);
    }
    EXPECT_EQ(live.frames.size(), 1u);
    EXPECT_FALSE(fs::exists(lost));
    EXPECT_EQ(manifest_text(live), listed);
    refused.clear();
    LiveResultsTestAccess::publish_text(live, 1, 3, 3.0, 3.0, "again");
    EXPECT_EQ(live.frames.back().file, "beam.runs/" + live.run_id + "/frame-1.asc2");
    EXPECT_EQ(read_file(lost), "again");

    // Deferred: the committing thread keeps the failure for the next call.
    live.defer_frame_commits(true);
    refused = (fs::path(live.run_dir) / "frame-2.asc2").string();
    LiveResultsTestAccess::publish_text(live, 1, 4, 4.0, 4.0, "lost too");
    EXPECT_THROW(live.finish("COMPLETED", ""), std::runtime_error);
    EXPECT_FALSE(fs::exists(refused));
    live.finish("FAILED", "lost");
    EXPECT_EQ(live.frames.size(), 2u);
    const std::string text = manifest_text(live);
    EXPECT_NE(text.find("\"status\":\"FAILED\""), std::string::npos);
    EXPECT_EQ(text.find("frame-2.asc2"), std::string::npos);
}

// Deferred, the model file and the frames reach the same files and the same
// manifest, once settled.
TEST_F(Live, DeferredFramesAreListedOnceSettled) {
    LiveResults live(result, deck, nullptr);
    live.defer_frame_commits(true);
    Model model;
    model.nodes[1] = {0.0, -2.0, 1e-5};
    live.set_model(model);
    live.settle();
    const std::string model_rel = "beam.runs/" + live.run_id + "/model.json";
    EXPECT_EQ(live.model_file, model_rel);
    EXPECT_EQ(read_file(fs::path(result) / model_rel),
              "{\"nodes\":[[1,0,-2,1.0000000000000001e-05]],\"elements\":[]}\n");
    EXPECT_EQ(manifest_text(live), expected_manifest(live, model_rel, "RUNNING", "\"\"", ""));
    LiveResultsTestAccess::publish_text(live, 1, 3, 0.5, 1.5, "frame zero");
    LiveResultsTestAccess::publish_text(live, 2, 1, 1.0, 2.0, "frame one!");
    live.settle();
    const std::string f0 = "beam.runs/" + live.run_id + "/frame-0.asc2";
    const std::string f1 = "beam.runs/" + live.run_id + "/frame-1.asc2";
    EXPECT_EQ(read_file(fs::path(result) / f0), "frame zero");
    EXPECT_EQ(read_file(fs::path(result) / f1), "frame one!");
    for (const auto& e : fs::directory_iterator(live.run_dir))
        EXPECT_TRUE(e.path().extension() == ".asc2" || e.path().filename() == "model.json") << e.path();
    EXPECT_GT(live.publish_seconds, 0.0);
    const std::string frames =
        "{\"index\":0,\"step_index\":1,\"increment\":3,\"step_time\":0.5,"
        "\"total_time\":1.5,\"bytes\":10,\"file\":\"" + f0 + "\"},"
        "{\"index\":1,\"step_index\":2,\"increment\":1,\"step_time\":1,"
        "\"total_time\":2,\"bytes\":10,\"file\":\"" + f1 + "\"}";
    EXPECT_EQ(manifest_text(live), expected_manifest(live, model_rel, "RUNNING", "\"\"", frames));
    live.finish("COMPLETED", "");
    EXPECT_EQ(manifest_text(live), expected_manifest(live, model_rel, "COMPLETED", "\"\"", frames));
}

// A deferred frame that cannot be moved into place is never listed; its
// failure comes out of the next call, and a run can still be closed as failed.
TEST_F(Live, DeferredFrameFailureComesOutWhenSettled) {
    LiveResults live(result, deck, nullptr);
    live.defer_frame_commits(true);
    LiveResultsTestAccess::publish_text(live, 1, 1, 1.0, 1.0, "ok");
    LiveResultsTestAccess::publish_nothing(live);
    const std::string message = "无法原子发布结果: " + (fs::path(live.run_dir) / "frame-1.asc2").string();
    try {
        live.settle();
        ADD_FAILURE() << "settle hid the failed frame";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(live.frames.size(), 1u);
    const std::string listed = manifest_text(live);
    EXPECT_NO_THROW(live.settle());

    LiveResultsTestAccess::publish_nothing(live);
    try {
        live.finish("COMPLETED", "");
        ADD_FAILURE() << "a run with a lost frame was closed as completed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(manifest_text(live), listed);

    LiveResultsTestAccess::publish_nothing(live);
    live.finish("FAILED", message);
    EXPECT_NE(manifest_text(live).find("\"status\":\"FAILED\""), std::string::npos);
    EXPECT_EQ(live.frames.size(), 1u);
}

// A run's frames are formatted on one thread and committed on another: each
// frame's after sees it listed, in order, while the caller only waits for the
// formatting of the last one; settled, the files and the manifest are those
// of frames published one by one.
TEST_F(Live, FramesAreCommittedInOrderBehindTheirFormatting) {
    for (const bool on_commit : {false, true}) {
        SCOPED_TRACE(on_commit ? "written on the committing thread" : "written where formatted");
        LiveResults live(result, deck, nullptr);
        live.defer_frame_commits(true);
        constexpr int n = 24;
        std::vector<int> formatted, listed_before_after;
        std::vector<std::string> texts;
        for (int i = 0; i < n; ++i) texts.push_back("frame " + std::to_string(i));
        for (int i = 0; i < n; ++i) {
            LiveResultsTestAccess::publish_later(
                live, i + 1, &texts[i], [&formatted, i] { formatted.push_back(i); },
                [&live, &listed_before_after] { listed_before_after.push_back(static_cast<int>(live.frames.size())); },
                on_commit);
            live.wait_formatted();
            // Formatted, the frame's before has run, whatever its commit does.
            ASSERT_EQ(formatted.size(), static_cast<std::size_t>(i + 1));
        }
        live.settle();
        ASSERT_EQ(live.frames.size(), static_cast<std::size_t>(n));
        std::string frames;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(formatted[i], i);
            EXPECT_EQ(listed_before_after[i], i + 1);
            const std::string file = "beam.runs/" + live.run_id + "/frame-" + std::to_string(i) + ".asc2";
            EXPECT_EQ(read_file(fs::path(result) / file), texts[i]);
            if (i > 0) frames += ",";
            frames += "{\"index\":" + std::to_string(i) + ",\"step_index\":1,\"increment\":" + std::to_string(i + 1) +
                      ",\"step_time\":1,\"total_time\":1,\"bytes\":" + std::to_string(texts[i].size()) +
                      ",\"file\":\"" + file + "\"}";
        }
        for (const auto& e : fs::directory_iterator(live.run_dir)) EXPECT_EQ(e.path().extension(), ".asc2") << e.path();
        live.finish("COMPLETED", "");
        EXPECT_EQ(manifest_text(live), expected_manifest(live, "", "COMPLETED", "\"\"", frames));
    }
}

// A frame lost in its move into place stops the frames behind it: the one
// already formatted is neither listed nor left on disk, the failure comes out
// of the next call (the next publication, or the settle), and the numbering
// goes on from the listed frames.
TEST_F(Live, AFrameLostInItsCommitStopsTheFramesBehindIt) {
    for (const bool on_commit : {false, true}) {
        SCOPED_TRACE(on_commit ? "written on the committing thread" : "written where formatted");
        LiveResults live(result, deck, nullptr);
        live.defer_frame_commits(true);
        const std::string ok = "ok", later = "later";
        // The first frame's commit holds the committing thread until the lost
        // frame is formatted and handed on, so that the frame after it is
        // formatted while the lost one fails.
        std::atomic<bool> go{false};
        LiveResultsTestAccess::publish_later(
            live, 1, &ok, nullptr,
            [&go] {
                while (!go.load()) std::this_thread::yield();
            },
            on_commit);
        LiveResultsTestAccess::publish_later(live, 2, nullptr, nullptr, nullptr, on_commit);
        go = true;
        const std::string message = "无法原子发布结果: " + (fs::path(live.run_dir) / "frame-1.asc2").string();
        bool thrown = false;
        try {
            LiveResultsTestAccess::publish_later(live, 3, &later, nullptr, nullptr, on_commit);
            live.settle();
        } catch (const std::runtime_error& e) {
            thrown = true;
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_TRUE(thrown);
        ASSERT_EQ(live.frames.size(), 1u);
        for (const auto& e : fs::directory_iterator(live.run_dir))
            EXPECT_EQ(e.path().filename(), "frame-0.asc2") << e.path();
        EXPECT_NO_THROW(live.settle());
        LiveResultsTestAccess::publish_later(live, 4, &later, nullptr, nullptr, on_commit);
        live.settle();
        ASSERT_EQ(live.frames.size(), 2u);
        EXPECT_EQ(live.frames.back().file, "beam.runs/" + live.run_id + "/frame-1.asc2");
        EXPECT_EQ(read_file(fs::path(result) / live.frames.back().file), later);
    }
}

// The rewrites of a long run's manifest write bytes in proportion to its
// frames, not to their square (a rewrite per frame writes about n / 2 times
// the last manifest), and the final status lists every frame.
TEST_F(Live, ManifestCostPerFrameDoesNotGrowWithTheFrames) {
    LiveResults live(result, deck, {});
    constexpr int kFrames = 600;
    for (int k = 0; k < kFrames; ++k) {
        LiveResultsTestAccess::publish_text(live, 1, k + 1, 0.5 * k, 0.5 * k, "f");
        // The first frames are listed as they come.
        if (k < 8) {
            EXPECT_EQ(live.frames.size(), static_cast<std::size_t>(k + 1));
            EXPECT_NE(read_file(live.manifest_path).find("frame-" + std::to_string(k) + ".asc2"), std::string::npos);
        }
    }
    live.finish("COMPLETED", "");
    const std::string text = read_file(live.manifest_path);
    std::size_t listed = 0;
    for (auto at = text.find("{\"index\":"); at != std::string::npos; at = text.find("{\"index\":", at + 1)) ++listed;
    EXPECT_EQ(listed, static_cast<std::size_t>(kFrames));
    EXPECT_NE(text.find("frame-" + std::to_string(kFrames - 1) + ".asc2"), std::string::npos);
    EXPECT_LT(LiveResultsTestAccess::manifest_bytes_written(live), 64 * text.size());
}

TEST_F(Live, LockIsHeldByRunAndPublisher) {
    OutputLockHandle lock = LiveResults::acquire_output_lock(result, deck);
    const std::string lock_file = result + "/beam.results.lock";
    EXPECT_TRUE(fs::exists(lock_file));
    try {
        LiveResults::acquire_output_lock(result, deck);
        ADD_FAILURE() << "second acquire succeeded";
    } catch (const LiveResultsBusyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "结果目录正在使用或不可写，请为本次任务选择独立目录: " + lock_file);
    }
    auto* live = new LiveResults(result, deck, lock);
    lock.reset();
    EXPECT_THROW(LiveResults::acquire_output_lock(result, deck), LiveResultsBusyError);
    // Other stems may share the directory.
    EXPECT_NO_THROW(LiveResults::acquire_output_lock(result, (dir / "other.inp").string()));
    live->finish("COMPLETED", "");
    const std::string last = read_file(live->manifest_path);
    const std::string manifest = live->manifest_path;
    delete live;
    EXPECT_EQ(read_file(manifest), last);  // the destructor writes nothing
    EXPECT_NO_THROW(LiveResults::acquire_output_lock(result, deck));
    EXPECT_TRUE(fs::exists(lock_file));
}

TEST_F(Live, DotDeckNames) {
    const std::string dot_deck = (dir / ".inp").string();
    LiveResults live(result, dot_deck, nullptr);
    EXPECT_TRUE(fs::exists(result + "/.inp.results.lock"));
    EXPECT_EQ(live.manifest_path, result + "/.inp.results.json");
    EXPECT_EQ(live.run_dir, result + "/.inp.runs/" + live.run_id);
}

TEST_F(Live, BusyWhenDirectoryIsAFile) {
    std::ofstream(dir / "plain") << "x";
    EXPECT_THROW(LiveResults::acquire_output_lock((dir / "plain").string(), deck),
                 std::filesystem::filesystem_error);
}

// Finished runs' directories do not pile up: the run the manifest names when a
// new run starts may still be read and stays; older run directories go, and
// what the publisher did not make is left alone.
TEST_F(Live, OnlyTheRunTheManifestNamesOutlivesTheNextRun) {
    const fs::path runs = fs::path(result) / "beam.runs";
    std::vector<std::string> dirs;
    for (int k = 0; k < 3; ++k) {
        LiveResults live(result, deck, nullptr);
        live.finish("COMPLETED", "");
        dirs.push_back(live.run_dir);
        if (k == 0) fs::create_directories(runs / "notes");
    }
    EXPECT_FALSE(fs::exists(dirs[0]));
    EXPECT_TRUE(fs::is_directory(dirs[1]));
    EXPECT_TRUE(fs::is_directory(dirs[2]));
    EXPECT_TRUE(fs::is_directory(runs / "notes"));
    int entries = 0;
    for (const auto& e : fs::directory_iterator(runs)) entries += e.is_directory() ? 1 : 0;
    EXPECT_EQ(entries, 3);
}

// The frames of a run that failed or was killed leave room for the next run:
// whatever the manifest says of them, they go when a new run starts. The
// frames of a run still holding the lock are never touched: the new run is
// refused first.
TEST_F(Live, FramesOfFailedAndKilledRunsGoWithTheNextRun) {
    const auto run_with_frames = [&](const char* status) {
        auto live = std::make_unique<LiveResults>(result, deck, nullptr);
        LiveResultsTestAccess::publish_text(*live, 1, 1, 1.0, 1.0, "frame");
        if (status) live->finish(status, std::string(status) == "FAILED" ? "[SOLVER_ERROR] x" : "");
        return live;
    };
    std::string failed_dir, killed_dir;
    {
        failed_dir = run_with_frames("FAILED")->run_dir;
        EXPECT_TRUE(fs::exists(fs::path(failed_dir) / "frame-0.asc2"));
    }
    {
        // A run that ends without a close: its manifest still says RUNNING.
        auto running = run_with_frames(nullptr);
        killed_dir = running->run_dir;
        EXPECT_FALSE(fs::exists(failed_dir));
        // Its lock held, a second run is refused and the frames stay.
        EXPECT_THROW({ LiveResults second(result, deck, nullptr); }, LiveResultsBusyError);
        EXPECT_TRUE(fs::exists(fs::path(killed_dir) / "frame-0.asc2"));
    }
    std::string completed_dir, check_only_dir;
    {
        completed_dir = run_with_frames("COMPLETED")->run_dir;
        EXPECT_FALSE(fs::exists(killed_dir));
    }
    {
        // The finished run the manifest names stays for its readers.
        check_only_dir = run_with_frames("CHECK_ONLY")->run_dir;
        EXPECT_TRUE(fs::exists(fs::path(completed_dir) / "frame-0.asc2"));
    }
    LiveResults next(result, deck, nullptr);
    EXPECT_FALSE(fs::exists(completed_dir));
    EXPECT_TRUE(fs::exists(fs::path(check_only_dir) / "frame-0.asc2"));
}

// The watchdog's record of a long run is as small as a short run's: the
// manifest says FAILED and lists no frame, and nothing rewrites it later.
TEST_F(Live, AbandonedManifestListsNoFrames) {
    LiveResults live(result, deck, nullptr);
    for (int k = 0; k < 40; ++k) LiveResultsTestAccess::publish_text(live, 1, k + 1, 0.025 * (k + 1), 0.025 * (k + 1), "f");
    live.abandon("[RESOURCE_LIMIT_EXCEEDED] phase=cancel_watchdog；用户取消求解");
    const std::string manifest = read_file(live.manifest_path);
    EXPECT_NE(manifest.find("\"status\":\"FAILED\",\"error\":\"[RESOURCE_LIMIT_EXCEEDED] phase=cancel_watchdog；用户取消求解\""),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\"frames\":[]}"), std::string::npos) << manifest;
    live.finish("COMPLETED", "");
    EXPECT_EQ(read_file(live.manifest_path), manifest);
}
