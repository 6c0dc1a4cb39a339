#include "driver/live_results.hpp"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/json_quote.hpp"
#include "base/number_format.hpp"
#include "base/write_failure.hpp"
#include "driver/resource_monitor.hpp"
#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "results/write_asc2.hpp"

namespace fs = std::filesystem;

namespace quellarion {

namespace {

// A frame of a model of up to this many nodes is formatted in memory (a few
// MB at most; a larger one is written in waves as it is formatted, its disk
// writes started on the way); one of up to this many bytes is then put on
// disk by the committing thread, whose queue so holds 32 MB at most.
constexpr std::size_t kFormattedAsideUpTo = 500;
constexpr std::size_t kHeldAsideUpTo = std::size_t{512} << 10;

// Deck stem by the file-system rules: a name that begins with its only dot
// (".inp") is all stem.
std::string deck_stem(const std::string& deck_path) {
    return fs::path(deck_path).stem().string();
}

// A bare nan or inf would make the whole file unreadable to every JSON reader.
std::string num(double v) {
    if (!std::isfinite(v)) return "null";
    return format_general(v, 17);
}

std::int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Frames listed at once; beyond them a rewrite waits for a batch of 1/kBatch
// of the list, so that the rewrites of a run of n frames write O(n) bytes.
constexpr std::size_t kBatch = 16;

void close_checked(std::ofstream& out, const std::string& path) {
    const int earlier = errno;
    const bool failed_before = !out.good();
    errno = 0;
    out.flush();
    if (!out) throw std::runtime_error("结果写入失败: " + path + write_failure_reason(failed_before ? earlier : errno));
    errno = 0;
    out.close();
    if (out.fail() || out.bad()) throw std::runtime_error("结果关闭失败: " + path + write_failure_reason(errno));
}

void commit(const std::string& temp_path, const std::string& target_path) {
    atomic_replace_file(temp_path, target_path);
}

std::string relative_generic(const std::string& target, const std::string& base) {
    // A file of the run's own folders is named from the base by joining plain
    // names: the rest of its path is the answer, without resolving each
    // component of both paths on disk, a frame at a time.
    const fs::path t(target), b(base);
    const fs::path rest = t.lexically_relative(b);
    const auto plain = [](const fs::path& p) {
        for (const fs::path& part : p)
            if (part == "." || part == "..") return false;
        return !p.empty();
    };
    if (!b.empty() && plain(rest) && (b / rest) == t) return rest.generic_string();
    return fs::relative(t, b).generic_string();
}

// The value of the string key in the manifest text (the first of its name:
// no key is spelled out inside a quoted value, whose quotes are escaped);
// empty when there is none.
std::string manifest_string(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size();
    const std::size_t end = text.find('"', begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// The run the manifest at path names, when that run ended well (its frames
// are results a reader may still hold); empty otherwise: no manifest, a run
// that failed, or one that was killed (still "RUNNING", while the lock this
// run holds says no run of the deck is going on).
std::string finished_run_id(const fs::path& manifest) {
    std::ifstream in(manifest, std::ios::in | std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string status = manifest_string(text, "status");
    if (status != "COMPLETED" && status != "CHECK_ONLY") return {};
    return manifest_string(text, "run_id");
}

// A name this publisher gives a run directory: digits, "-", digits.
bool is_run_id(const std::string& name) {
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == dash) continue;
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return name.find('-', dash + 1) == std::string::npos;
}

// Run directories pile up otherwise, and the frames of a run that failed for
// want of room would leave none for the next. A reader may still hold the
// files of the finished run the current manifest names, so that one stays;
// every other one (older runs, named by no manifest any more, and a run that
// failed or was killed) goes. Called under the lock, which no run of the
// deck into this folder holds but this one, before this run's directory
// exists; a directory that cannot be removed is left.
void remove_stale_run_dirs(const fs::path& runs, const fs::path& manifest) {
    const std::string keep = finished_run_id(manifest);
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == keep || !is_run_id(name)) continue;
        if (it->is_directory(ec) && !it->is_symlink(ec)) stale.push_back(it->path());
    }
    for (const fs::path& dir : stale) fs::remove_all(dir, ec);
}

}  // namespace

OutputLockHandle LiveResults::acquire_output_lock(const std::string& result_dir,
                                                  const std::string& deck_path) {
    fs::create_directories(fs::path(result_dir));
    const fs::path lock = fs::path(result_dir) / (deck_stem(deck_path) + ".results.lock");
    return lock_output_file(lock.string());
}

LiveResults::LiveResults(const std::string& result_dir_, const std::string& deck_path,
                         OutputLockHandle lock)
    : result_dir(result_dir_), source_inp(deck_path), output_lock(std::move(lock)) {
    if (!output_lock) output_lock = acquire_output_lock(result_dir, source_inp);
    const std::string stem = deck_stem(source_inp);
    const fs::path runs = fs::path(result_dir) / (stem + ".runs");
    fs::create_directories(runs);
    remove_stale_run_dirs(runs, fs::path(result_dir) / (stem + ".results.json"));
    std::random_device rd("default");
    const std::uint32_t random_value = static_cast<std::uint32_t>(rd());
    const std::string id = std::to_string(system_ns()) + "-" + std::to_string(random_value);
    const fs::path dir = runs / id;
    fs::create_directory(dir);
    run_id = id;
    run_dir = dir.string();
    manifest_path = (fs::path(result_dir) / (stem + ".results.json")).string();
    write_manifest();
}

void LiveResults::write_manifest() {
    std::unique_lock<std::mutex> lock(state_);
    write_manifest_locked(lock, manifest_path + "." + run_id + ".tmp");
}

void LiveResults::write_manifest_locked(std::unique_lock<std::mutex>& lock, const std::string& temp,
                                        bool last) {
    if (abandoned_) return;
    const auto t0 = std::chrono::steady_clock::now();
    // Frames go into place unflushed, under names nothing durable names yet:
    // the manifest names them once their data is on disk, many flushes at a
    // time (a flush a frame, one after the other, held a small model's
    // arc-length run back by a third).
    if (!last && !unflushed_.empty()) {
        const std::vector<std::string> files = std::exchange(unflushed_, {});
        lock.unlock();
        const std::vector<unsigned char> synced = flush_frames_(files);
        lock.lock();
        if (abandoned_) return;
        const std::size_t lost = static_cast<std::size_t>(std::find(synced.begin(), synced.end(), 0) - synced.begin());
        if (lost < files.size()) {
            // The frame that did not reach the disk and those behind it are
            // never listed; a closing record lists the frames before them.
            frames.resize(frames.size() - (files.size() - lost));
            for (std::size_t k = lost; k < files.size(); ++k) ::unlink(files[k].c_str());
            if (status != "FAILED") throw std::runtime_error("无法原子发布结果: " + files[lost]);
        }
    }
    abandoned_ = last;
    const std::size_t listed = last ? 0 : frames.size();
    std::string s;
    s.reserve(256 + 160 * listed);
    s += "{\"schema\":\"quellarion.results.v1\"";
    s += ",\"run_id\":" + quote(run_id);
    s += ",\"source_inp\":" + quote(source_inp);
    s += ",\"model\":" + quote(model_file);
    s += ",\"status\":" + quote(status);
    s += ",\"error\":" + quote(error);
    s += ",\"updated_unix_ms\":" + std::to_string(system_ns() / 1000000);
    s += ",\"pid\":" + std::to_string(current_process_id());
    s += ",\"frames\":[";
    for (std::size_t i = 0; i < listed; ++i) {
        const Frame& f = frames[i];
        if (i > 0) s += ",";
        s += "{\"index\":" + std::to_string(i);
        s += ",\"step_index\":" + std::to_string(f.step_index);
        s += ",\"increment\":" + std::to_string(f.increment);
        s += ",\"step_time\":" + num(f.step_time);
        s += ",\"total_time\":" + num(f.total_time);
        s += ",\"bytes\":" + std::to_string(f.bytes);
        s += ",\"file\":" + quote(f.file) + "}";
    }
    s += "]}\n";
    listed_frames_ = frames.size();
    manifest_bytes_written_ += s.size();
    const bool sync_run_dir = std::exchange(run_dir_unsynced_, false);
    lock.unlock();
    if (sync_run_dir) sync_directory(run_dir);
    make_fresh_file(temp);
    std::ofstream out(temp, std::ios::out | std::ios::trunc);
    out << s;
    close_checked(out, temp);
    commit(temp, manifest_path);
    lock.lock();
    last_manifest_end_ = std::chrono::steady_clock::now();
    last_manifest_cost_ = last_manifest_end_ - t0;
}

bool LiveResults::manifest_due() const {
    const std::size_t unlisted = frames.size() - listed_frames_;
    if (unlisted * kBatch >= frames.size()) return true;
    // A follower waits a second at most, and the rewrites take a tenth of the time at most.
    const std::chrono::steady_clock::duration wait =
        std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), 10 * last_manifest_cost_);
    return std::chrono::steady_clock::now() - last_manifest_end_ >= wait;
}

void LiveResults::abandon(const std::string& error_) {
    std::unique_lock<std::mutex> lock(state_);
    status = "FAILED";
    error = error_;
    // Its own temporary: a rewrite under way elsewhere may hold the usual one.
    write_manifest_locked(lock, manifest_path + "." + run_id + ".failed.tmp", true);
}

void LiveResults::set_model(const Model& model) {
    settle();
    const std::string target = (fs::path(run_dir) / "model.json").string();
    const std::string temp = target + ".tmp";
    make_fresh_file(temp);
    std::ofstream out(temp, std::ios::out | std::ios::trunc);
    // One buffer for the whole file; a model of many elements repeats a few
    // type names, each quoted once.
    std::string s;
    s.reserve(64 * model.nodes.size() + 80 * model.elements.size() + 64);
    s += "{\"nodes\":[";
    bool first = true;
    for (const auto& [id, xyz] : model.nodes) {
        if (!first) s += ',';
        first = false;
        s += '[';
        append_integer(s, id);
        for (const double v : xyz) {
            s += ',';
            if (std::isfinite(v))
                append_general(s, v, 17);
            else
                s += "null";
        }
        s += ']';
    }
    s += "],\"elements\":[";
    first = true;
    const std::string* quoted_type = nullptr;
    std::string quoted;
    for (const auto& [id, el] : model.elements) {
        if (!first) s += ',';
        first = false;
        s += '[';
        append_integer(s, id);
        s += ',';
        if (!quoted_type || *quoted_type != el.type) {
            quoted = quote(el.type);
            quoted_type = &el.type;
        }
        s += quoted;
        s += ",[";
        for (std::size_t k = 0; k < el.nodes.size(); ++k) {
            if (k > 0) s += ',';
            append_integer(s, el.nodes[k]);
        }
        s += "]]";
    }
    s += "]}\n";
    out << s;
    close_checked(out, temp);
    finish_later([this, temp, target] {
        commit(temp, target);
        std::unique_lock<std::mutex> lock(state_);
        model_file = relative_generic(target, result_dir);
        write_manifest_locked(lock, manifest_path + "." + run_id + ".tmp");
    });
}

void LiveResults::finish_later(std::function<void()> tail) {
    if (!defer_) {
        tail();
        return;
    }
    pending_.run([this, tail = std::move(tail)] {
        try {
            tail();
        } catch (...) {
            keep_failure(std::current_exception());
        }
    });
}

void LiveResults::keep_failure(std::exception_ptr failure) noexcept {
    const std::lock_guard<std::mutex> guard(failure_lock_);
    commit_failed_ = true;
    if (!pending_failure_) pending_failure_ = std::move(failure);
}

void LiveResults::publish_frame(std::int32_t step_index, std::int32_t increment,
                                double step_time, double total_time,
                                const std::function<void(const std::string&)>& writer) {
    settle();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string name = "frame-" + std::to_string(issued_++) + ".asc2";
    const std::string target = (fs::path(run_dir) / name).string();
    const std::string temp = target + ".tmp";
    std::vector<FileReplacement> moves;
    {
        // Deferred, the writer's own move of its finished file waits too.
        std::optional<ReplacementRecorder> recorder;
        if (defer_) recorder.emplace();
        writer(temp);
        if (recorder) moves = recorder->take();
    }
    moves.emplace_back(temp, target);
    finish_later([this, moves = std::move(moves), target, step_index, increment, step_time, total_time, t0] {
        // The writer's move ends at the name the frame's move starts from:
        // one move from the writer's temporary to the frame's name.
        for (const auto& [from, to] : joined_move_chains(moves)) move_unflushed(from, to);
        list_frame(target, step_index, increment, step_time, total_time, t0);
    });
}

void LiveResults::publish_frame_later(std::int32_t step_index, std::int32_t increment, double step_time,
                                      double total_time, FrameWriter writer, std::function<void()> before,
                                      std::function<void()> after) {
    // The committing thread may still list the frame before: only the
    // publishing thread has to be free.
    wait_formatted();
    bool failed = false;
    {
        const std::lock_guard<std::mutex> guard(failure_lock_);
        failed = pending_failure_ != nullptr;
    }
    if (failed) settle();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string name = "frame-" + std::to_string(issued_++) + ".asc2";
    const std::string target = (fs::path(run_dir) / name).string();
    // The writer's own move and then the frame's, joined into one as in
    // publish_frame; the publishing thread formats with the caller's team.
    auto tail = [this, writer = std::move(writer), before = std::move(before), after = std::move(after), target,
                 step_index, increment, step_time, total_time, t0, team = omp_get_max_threads()] {
        omp_set_num_threads(team);
        std::vector<FileReplacement> moves;
        std::function<void(const std::string&)> write_later;
        {
            // The model and the frame are read up to here.
            struct Written {
                LiveResults& live;
                ~Written() {
                    const std::lock_guard<std::mutex> guard(live.writing_lock_);
                    live.writing_ = false;
                    live.writing_done_.notify_all();
                }
            } written{*this};
            if (before) before();
            // The writer's own move waits too, so that its flush to disk is
            // not part of the writing.
            ReplacementRecorder recorder;
            write_later = writer(target + ".tmp");
            moves = recorder.take();
        }
        moves.emplace_back(target + ".tmp", target);
        auto commit = [this, moves, write_later = std::move(write_later), after = std::move(after), target,
                       step_index, increment, step_time, total_time, t0] {
            std::vector<FileReplacement> all;
            if (write_later) {
                ReplacementRecorder recorder;
                write_later(target + ".tmp");
                all = recorder.take();
            }
            all.insert(all.end(), moves.begin(), moves.end());
            for (const auto& [from, to] : joined_move_chains(all)) move_unflushed(from, to);
            list_frame(target, step_index, increment, step_time, total_time, t0);
            if (after) after();
        };
        if (!defer_) {
            commit();
            return;
        }
        committing_.run([this, commit = std::move(commit), moves] {
            bool failed = false;
            {
                const std::lock_guard<std::mutex> guard(failure_lock_);
                failed = commit_failed_;
            }
            // After a lost frame no later one is listed: its files go.
            if (failed) {
                for (const auto& move : moves) ::unlink(move.first.c_str());
                return;
            }
            try {
                commit();
            } catch (...) {
                keep_failure(std::current_exception());
            }
        });
    };
    if (!defer_) {
        tail();
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(writing_lock_);
        writing_ = true;
    }
    finish_later(std::move(tail));
}

void LiveResults::list_frame(const std::string& target, std::int32_t step_index,
                             std::int32_t increment, double step_time, double total_time,
                             std::chrono::steady_clock::time_point start) {
    Frame f;
    f.file = relative_generic(target, result_dir);
    f.bytes = static_cast<std::uint64_t>(fs::file_size(fs::path(target)));
    f.step_index = step_index;
    f.increment = increment;
    f.step_time = step_time;
    f.total_time = total_time;
    {
        std::unique_lock<std::mutex> lock(state_);
        run_dir_unsynced_ = true;
        frames.push_back(std::move(f));
        unflushed_.push_back(target);
        if (manifest_due()) write_manifest_locked(lock, manifest_path + "." + run_id + ".tmp");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    publish_seconds +=
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
        1e9;
}

void LiveResults::settle() {
    if (std::exception_ptr failure = settle_quietly()) std::rethrow_exception(failure);
}

std::exception_ptr LiveResults::settle_quietly() noexcept {
    wait();
    const std::lock_guard<std::mutex> guard(failure_lock_);
    // A frame that was never listed gives its number to the next one.
    issued_ = frames.size();
    commit_failed_ = false;
    return std::exchange(pending_failure_, nullptr);
}

void LiveResults::wait() noexcept {
    // The publishing thread first: it may still hand a frame on.
    pending_.wait();
    committing_.wait();
}

void LiveResults::wait_formatted() noexcept {
    pending_.wait();
}

void LiveResults::wait_written() noexcept {
    std::unique_lock<std::mutex> lock(writing_lock_);
    writing_done_.wait(lock, [this] { return !writing_; });
}

LiveResults::~LiveResults() { static_cast<void>(settle_quietly()); }

void LiveResults::publish(const Model& model, const FieldResult& frame, std::int32_t step_index,
                          double total_time) {
    publish_frame(step_index, frame.increment, frame.time, total_time,
                  [&](const std::string& path) { write_asc2_frame(path, model, frame); });
}

void LiveResults::publish(const Model& model, FieldResult& frame, std::int32_t step_index, double total_time,
                          std::function<void()> before, std::function<void()> after) {
    const Model* m = &model;
    const FieldResult* f = &frame;
    // A small model's frame is formatted in memory and put on disk by the
    // committing thread: the caller waits for the formatting of the frame
    // before, and the making of a file in a folder of thousands took longer
    // than a small model's arc.
    const bool small = model.nodes.size() <= kFormattedAsideUpTo;
    publish_frame_later(
        step_index, frame.increment, frame.time, total_time,
        [m, f, small](const std::string& path) -> std::function<void(const std::string&)> {
            if (small) {
                std::string text = asc2_frame_text(*m, *f);
                if (text.size() <= kHeldAsideUpTo)
                    return [text = std::move(text)](const std::string& at) { write_checked_text(at, text); };
                write_checked_text(path, text);
                return {};
            }
            write_asc2_frame(path, *m, *f);
            return {};
        },
        std::move(before), std::move(after));
}

void LiveResults::publish(const Model& model, const ThermalFieldResult& result) {
    publish_frame(0, result.increment, result.time, result.time,
                  [&](const std::string& path) { write_thermal_asc2_frame(path, model, result); });
}

void LiveResults::finish(const std::string& status_, const std::string& error_) {
    // A frame that never reached the disk fails any close but a failed one,
    // which must still be written.
    if (std::exception_ptr failure = settle_quietly(); failure && status_ != "FAILED")
        std::rethrow_exception(failure);
    std::unique_lock<std::mutex> lock(state_);
    status = status_;
    error = error_;
    write_manifest_locked(lock, manifest_path + "." + run_id + ".tmp");
}

}  // namespace quellarion
