#pragma once
// The numeric work of a multifrontal factorisation over a FrontalPlan: the
// threads take fronts as tasks once their children are done and share a
// large front's column tiles; the contributions lie in the factor's pool.
// The kernels of a front (an LU's or a Cholesky's) are the derived class's.
// Also the storage of a factor and the team steps of the shared solves.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "solvers/frontal_plan.hpp"

namespace quellarion {

// A factor's storage: from kMappedFrom bytes on pages of its own (huge pages
// where the system grants them), given back when it is released: the caller
// gives the freed heap back before such a factor anyway, and fresh pages need
// no clearing.
class FactorStorage {
public:
    FactorStorage() = default;
    ~FactorStorage() { release(); }
    FactorStorage(const FactorStorage&) = delete;
    FactorStorage& operator=(const FactorStorage&) = delete;

    // Room for entries doubles (kept when it already has that size); throws
    // std::bad_alloc.
    void reserve(std::size_t entries);
    void release();
    double* data() const { return data_; }
    // A region of bytes for the contributions' pool, kept with the storage
    // for the next factor (mapped on first use, again when the size
    // changes); nullptr when the system refuses it.
    char* pool(std::size_t bytes);
    // Whether the storage is known to hold zeros (fresh pages); reading it
    // clears the flag, since the factor then writes it.
    bool take_zero() {
        const bool zero = zero_;
        zero_ = false;
        return zero;
    }

private:
    double* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    bool zero_ = false;
    char* pool_ = nullptr;
    std::size_t pool_bytes_ = 0;
};

// The numeric factorisation of one matrix: the tasks the threads take, in an
// order that leaves every tile's bits those of one thread.
//
// A front below kTiledFrom rows is one task (or part of a subtree's task). A
// larger front is a right-looking factor over column tiles of kTile: a task
// assembles one tile's columns; a panel task factors a tile of fully summed
// columns; an update task brings one later tile up to date with one panel;
// with row swaps, a swap task finally brings an earlier tile of L into the
// panels' last row order. Each tile receives its updates in panel order,
// whatever the threads.
class FrontalNumeric {
public:
    // storage_zero: the storage holds zeros, and no front need clear its place.
    FrontalNumeric(const FrontalPlan& p, const double* values, double* storage, bool storage_zero, bool row_swaps);
    virtual ~FrontalNumeric();
    FrontalNumeric(const FrontalNumeric&) = delete;
    FrontalNumeric& operator=(const FrontalNumeric&) = delete;

    // False when a pivot was refused; throws std::bad_alloc when memory ran out.
    bool run(int threads);
    // The contributions' pool lies in this region of the plan's pool bytes,
    // which outlives the factor: its pages are neither given back nor
    // unmapped. Called before run.
    void lend_pool(char* pool);

protected:
    // A front in one piece (scratch: kTile x kTile doubles of the thread's).
    virtual bool whole(int s, double* scratch) = 0;
    // A tiled front's tasks are about to be made (under the scheduler's lock).
    virtual void begin_tiled(int /*s*/) {}
    virtual void end_tiled(int /*s*/) {}
    // Tile c: cleared, its entries placed and the children's contributions
    // to it added (those to the front's own contribution follow its first
    // update).
    virtual void assemble(int s, int c) = 0;
    virtual bool panel(int s, int j) = 0;
    virtual void update(int s, int j, int c) = 0;
    virtual void swap_rows(int /*s*/, int /*c*/) {}

    // The contribution of front s (r x r), cleared by nothing; given back
    // when the parent has added it.
    double* allocate(int s);
    void release(int s);
    void release_children(int s);

    // A child's contribution as its parent's extend-add reads it: nc rows
    // and columns, their places rel in the parent's front, the first row of
    // each of the runs of consecutive places, summed_run the first run below
    // the parent's fully summed rows (its first row summed), and [lo, hi)
    // the columns whose places lie in [from, to).
    struct ChildRows {
        const double* add;
        const int* rel;
        const int* run;
        int nc, runs, summed_run, summed, lo, hi;
    };
    ChildRows child_rows(int child, int from, int to) const;

    const FrontalPlan& p_;
    const double* values_;
    double* storage_;
    const bool clear_;  // the storage must be cleared before it is assembled
    std::vector<double*> contribution_;

private:
    enum Kind { kGroup, kWhole, kAssemble, kPanel, kUpdate, kSwap };
    struct Task {
        Kind kind;
        int front;
        int step;
        int tile;
    };
    struct Ready {
        double rank;
        std::uint64_t order;
        Task task;
        bool operator<(const Ready& o) const { return rank != o.rank ? rank < o.rank : order > o.order; }
    };
    // The progress of a tiled front's tasks.
    struct Tiled {
        int nk = 0, nt = 0;
        int readers = 0;  // tasks still to read the children's contributions
        std::int64_t left = 0;          // its tasks not done
        std::int64_t before_parent = 0;  // those the parent waits for (all but the swaps)
        std::vector<int> version;        // steps a tile has received, -1 before its assembly
        std::vector<unsigned char> panel_done;
        std::vector<int> step_updates;   // updates of each step not done
    };

    bool tiled_alone(int s);
    bool execute(const Task& t, double* scratch);
    void push(const Task& t, double rank);
    double depth_first_rank(int s) const;
    void give_back(std::size_t offset, std::size_t length);
    void start(int s);
    void front_ready_for_parent(int s);
    void front_finished(int fronts);
    void complete(const Task& t);
    void work();

    const bool row_swaps_;
    std::vector<unsigned char> pooled_;  // the contribution lies in the pool
    std::mutex pool_mutex_;
    char* pool_ = nullptr;
    bool pool_tried_ = false;
    bool pool_lent_ = false;
    int pool_requests_left_ = 0;  // contributions of the pool's sizes still to be made
    std::map<std::size_t, std::size_t> pool_free_;  // offset -> length
    std::vector<std::unique_ptr<Tiled>> state_;
    std::vector<int> waiting_;  // children not done

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Ready> ready_;
    std::uint64_t pushed_ = 0;
    std::atomic<int> queued_{0};
    int sleeping_ = 0;
    int fronts_left_ = 0;
    bool failed_ = false;
    bool out_of_memory_ = false;
};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Rows of one piece of the rows a panel updates in a team.
constexpr int kSolvePieceRows = 256;

// The solve's team goes through the same steps in the same order; a step's
// pieces are claimed by whichever thread comes, and a thread that comes
// late finds them done: no thread waits for one that the system has put
// aside, only for the pieces being worked on.
struct Step {
    std::atomic<int> claimed{0};
    std::atomic<int> done{0};
};

// Waits for count pieces of a step: a spin of some tens of microseconds
// (a piece takes about that), then sleep.
inline void wait_done(Step& step, int count) {
    for (int spins = 0; spins < 2000; ++spins) {
        if (step.done.load(std::memory_order_acquire) >= count) return;
        relax();
    }
    for (int seen = step.done.load(std::memory_order_acquire); seen < count;
         seen = step.done.load(std::memory_order_acquire))
        step.done.wait(seen, std::memory_order_acquire);
}

// One thread's way through the steps; without steps, the calling thread
// does every piece itself.
class TeamWork {
public:
    explicit TeamWork(Step* steps) : steps_(steps) {}
    template <class Piece>
    void pieces(int count, Piece piece) {
        if (steps_ == nullptr) {
            for (int q = 0; q < count; ++q) piece(q);
            return;
        }
        Step& step = steps_[next_++];
        for (int q = step.claimed.fetch_add(1, std::memory_order_relaxed); q < count;
             q = step.claimed.fetch_add(1, std::memory_order_relaxed)) {
            piece(q);
            if (step.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) step.done.notify_all();
        }
        wait_done(step, count);
    }
    template <class Work>
    void one(Work work) {
        pieces(1, [&](int) { work(); });
    }
    bool alone() const { return steps_ == nullptr; }
    // Pieces of rows [from, to): one for a thread alone, which then streams
    // whole columns.
    int row_pieces(int from, int to) const {
        return steps_ == nullptr ? 1 : std::max(1, (to - from + kSolvePieceRows - 1) / kSolvePieceRows);
    }

private:
    Step* steps_;
    int next_ = 0;
};

// Rows [lo, hi) of piece q of count pieces of [from, to).
inline void piece_rows(int from, int to, int q, int count, int& lo, int& hi) {
    const std::int64_t rows = to - from;
    lo = from + static_cast<int>(rows * q / count);
    hi = from + static_cast<int>(rows * (q + 1) / count);
}

}  // namespace quellarion
