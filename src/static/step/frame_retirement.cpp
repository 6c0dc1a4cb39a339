#include "static/step/frame_retirement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/file_copy.hpp"
#include "base/path_util.hpp"
#include "base/serial_worker.hpp"
#include "driver/live_results.hpp"
#include "results/checked_output.hpp"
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

// The spooled table of frame k: written as write_u_csv writes it, but moved
// under its temporary name without a flush to disk, which its move to the
// final name makes. A failure leaves no file and throws.
template <class Write>
void spool_table(const std::string& spool, const Write& write) {
    std::vector<FileReplacement> moves;
    {
        ReplacementRecorder recorder;
        write(spool);
        moves = recorder.take();
    }
    for (const auto& [from, to] : moves) {
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            ::unlink(from.c_str());
            throw std::runtime_error("无法原子发布结果: " + to);
        }
    }
}

// A table of up to this many nodes is formatted where its frame is and
// written on the spool writer's thread: the making of a file in a folder of
// thousands costs more than a small model's whole arc.
constexpr std::size_t kSpooledAsideUpTo = 20000;

}  // namespace

// The spool writer: one table at a time, up to kSpoolAhead more formatted
// meanwhile (a table of kSpooledAsideUpTo nodes is about a megabyte): its
// file's making held the frame's publication, and with it the run, where
// the arcs are short. A table it could not write keeps its text, which the
// final writer then writes to its final name (and meets the fault again
// there, in its words).
constexpr std::size_t kSpoolAhead = 16;
struct SpoolWriter {
    std::mutex lock;
    std::map<std::size_t, std::string> lost;
    // Last, so that it goes first: its job holds the members above.
    SerialWorker worker{kSpoolAhead};
};

namespace {

SpoolWriter& spool_writer_of(RetiredFrames& r) {
    if (!r.spool_writer) r.spool_writer = std::make_unique<SpoolWriter>();
    return *r.spool_writer;
}

// Frame k's fields go; its time and increment stay, and its maps are the
// spare of the next recovery. Only when the final ASC2 file can reread the
// frame from its published file, or wants none.
void retire(RunState& run, const Model& mesh, std::size_t k) {
    RetiredFrames& r = run.retired;
    const SolverOptions& opt = run.options;
    if (r.publication.size() <= k) r.publication.resize(k + 1, RetiredFrames::whole);
    if (r.u_tables.size() <= k) r.u_tables.resize(k + 1);
    if (k < r.bare.size() && r.bare[k] != 0) return;
    std::size_t publication = RetiredFrames::whole;
    if (!run.published_frames.empty() && run.published_frames.back() == k)
        publication = run.published_frames.size() - 1;
    const bool asc2_wanted = opt.asc2_enabled && opt.legacy_asc2;
    if (asc2_wanted && publication == RetiredFrames::whole) return;
    FieldResult& frame = run.frames[k];
    bool table_kept = false;
    if (opt.csv_enabled && r.u_tables[k].empty()) {
        // The displacements stay when the table cannot be written: the final
        // writer meets the fault again, at its own time and in its own words.
        table_kept = !spool_frame_table(run, mesh, k);
    }
    r.publication[k] = publication;
    r.bare.resize(std::max(r.bare.size(), k + 1), 0);
    r.bare[k] = 1;
    FieldResult bare;
    bare.time = frame.time;
    bare.increment = frame.increment;
    if (table_kept) bare.nodal_u = std::move(frame.nodal_u);
    r.spare = std::move(frame);
    frame = std::move(bare);
}

}  // namespace

bool spool_frame_table(RunState& run, const Model& mesh, std::size_t k) {
    RetiredFrames& r = run.retired;
    if (r.u_tables.size() <= k) r.u_tables.resize(k + 1);
    // A run of several frames writes a table per frame at its end. The table
    // waits under its temporary name, which a later run of the deck clears
    // when this one is killed.
    const std::string spool = temporary_path_for(step_u_csv_path(run, k));
    const FieldResult& frame = run.frames[k];
    if (mesh.nodes.size() <= kSpooledAsideUpTo) {
        std::string text;
        try {
            std::ostringstream formatted;
            put_u_csv(formatted, mesh, frame);
            text = std::move(formatted).str();
        } catch (const std::exception&) {
            return false;
        }
        SpoolWriter& w = spool_writer_of(r);
        w.worker.run([&w, spool, k, text = std::move(text)]() mutable {
            try {
                spool_table(spool, [&](const std::string& path) { write_checked_text(path, text); });
            } catch (...) {
                ::unlink(spool.c_str());
                const std::lock_guard<std::mutex> guard(w.lock);
                w.lost[k] = std::move(text);
            }
        });
    } else {
        try {
            spool_table(spool, [&](const std::string& path) { write_u_csv(path, mesh, frame); });
        } catch (const std::exception&) {
            ::unlink(spool.c_str());
            return false;
        }
    }
    r.spooled.push_back(spool);
    r.u_tables[k] = spool;
    return true;
}

namespace {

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

FrameChecks& frame_checks(RunState& run, const Model& mesh) { return checks_of(run, mesh); }

RetiredFrames::RetiredFrames() = default;
RetiredFrames::RetiredFrames(RetiredFrames&&) noexcept = default;
RetiredFrames& RetiredFrames::operator=(RetiredFrames&&) noexcept = default;

RetiredFrames::~RetiredFrames() {
    // The table being written first: it would outlive the removal.
    spool_writer.reset();
    for (const std::string& path : spooled) ::unlink(path.c_str());
    if (!joined.empty()) ::unlink(joined.c_str());
}

void settle_frames(RunState& run, const Model& mesh) {
    // A failure of the publication stays for the publisher's next settle.
    // The newest frame's move into place and its join may still go on: they
    // read no frame, and the join alone holds its members of run.retired.
    if (run.publisher) run.publisher->wait_formatted();
    run.retired.newest_published = false;
    if (!run.retired.newest.empty() && !run.frames.empty()) run.retired.newest.complete(run.frames.back());
    FrameChecks& checks = checks_of(run, mesh);
    while (checks.count() < run.frames.size()) checks.add(run.frames[checks.count()]);
}

FieldResult make_room_for_frame(RunState& run, const Model& mesh) {
    settle_frames(run, mesh);
    if (!run.frames.empty()) retire(run, mesh, run.frames.size() - 1);
    return std::exchange(run.retired.spare, FieldResult{});
}

const FieldResult& keep_frame(RunState& run, const Model& mesh, FieldResult frame, bool room_made) {
    if (!room_made) {
        settle_frames(run, mesh);
        if (!run.frames.empty()) retire(run, mesh, run.frames.size() - 1);
    }
    run.frames.push_back(std::move(frame));
    // The newest frame is checked once it is complete: by its publication or
    // when the run next settles its frames.
    if (run.retired.newest.empty()) checks_of(run, mesh).add(run.frames.back());
    return run.frames.back();
}

SolutionValidationReport check_run_frames(RunState& run, double limit) {
    settle_frames(run, run.model);
    return checks_of(run, run.model).finish(run.model, limit);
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

void join_published_frame(RunState& run, std::size_t k, std::size_t j) {
    RetiredFrames& r = run.retired;
    if (r.join_broken || !run.publisher || !run.options.asc2_enabled || !run.options.legacy_asc2) return;
    if (k != j || k != r.joined_frames) {
        break_frame_join(run);
        return;
    }
    r.joined_frames = k + 1;
    if (k == 0) return;
    const auto& published = run.publisher->frames;
    const bool first = r.joined.empty();
    const std::string temp = temporary_path_for(run.options.out_asc2);
    if (first) {
        make_fresh_file(temp);
        r.joined = temp;
    }
    // Written at its end by this thread alone: a file opened for appending
    // refuses the kernel's copy, and every frame then went through a buffer.
    const int out = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool copied = out >= 0 && ::lseek(out, 0, SEEK_END) >= 0;
    for (std::size_t f = first ? 0 : k; copied && f <= k; ++f) {
        const int in = ::open(path_join(run.publisher->result_dir, published[f].file).c_str(), O_RDONLY | O_CLOEXEC);
        copied = in >= 0 && copy_rest_of_file(in, out) == FileCopyFailure::none;
        if (in >= 0) ::close(in);
    }
#ifdef __linux__
    // Its disk writes start now, so that the flush at the end waits for little.
    if (copied) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    if (out >= 0 && ::close(out) != 0) copied = false;
    if (!copied) break_frame_join(run);
}

void break_frame_join(RunState& run) {
    RetiredFrames& r = run.retired;
    r.join_broken = true;
    if (r.joined.empty()) return;
    ::unlink(r.joined.c_str());
    r.joined.clear();
}

std::string joined_asc2(RunState& run, std::size_t count) {
    RetiredFrames& r = run.retired;
    if (r.join_broken || r.joined.empty() || r.joined_frames != count) {
        break_frame_join(run);
        return {};
    }
    // It takes its final name now: nothing removes it any more.
    return std::exchange(r.joined, {});
}

std::string step_u_csv_path(const RunState& run, std::size_t k) {
    return run.paths.frame_table(k + 1);
}

void write_step_u_csv(RunState& run, std::size_t k) {
    const std::string path = step_u_csv_path(run, k);
    if (k < run.retired.u_tables.size() && !run.retired.u_tables[k].empty()) {
        if (SpoolWriter* w = run.retired.spool_writer.get()) {
            w->worker.wait();
            const auto lost = w->lost.find(k);
            if (lost != w->lost.end()) {
                write_checked_text(path, lost->second);
                return;
            }
        }
        atomic_replace_file(run.retired.u_tables[k], path);
        return;
    }
    write_u_csv(path, run.model, run.frames[k]);
}

}  // namespace quellarion
