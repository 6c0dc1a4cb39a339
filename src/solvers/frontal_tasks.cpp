#include "solvers/frontal_tasks.hpp"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>

namespace quellarion {

namespace {

// A factor of at least this many bytes is mapped on pages of its own.
constexpr std::size_t kMappedFrom = std::size_t{64} << 20;

std::size_t contribution_bytes(const FrontalPlan& p, int s) {
    const std::size_t r = static_cast<std::size_t>(p.front_rows(s) - p.columns(s));
    return r * r * sizeof(double);
}

std::size_t pool_piece(std::size_t bytes) { return (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain; }

}  // namespace

void FactorStorage::reserve(std::size_t entries) {
    if (data_ != nullptr && size_ == entries) return;
    release();
    const std::size_t bytes = std::max<std::size_t>(1, entries) * sizeof(double);
    if (bytes >= kMappedFrom) {
        void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        madvise(at, bytes, MADV_HUGEPAGE);
        data_ = static_cast<double*>(at);
        mapped_ = true;
        zero_ = true;
    } else {
        data_ = new double[std::max<std::size_t>(1, entries)];
    }
    size_ = entries;
}

char* FactorStorage::pool(std::size_t bytes) {
    if (pool_ != nullptr && pool_bytes_ == bytes) return pool_;
    if (pool_ != nullptr) munmap(pool_, pool_bytes_);
    pool_ = nullptr;
    pool_bytes_ = 0;
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    madvise(region, bytes, MADV_HUGEPAGE);
    pool_ = static_cast<char*>(region);
    pool_bytes_ = bytes;
    return pool_;
}

void FactorStorage::release() {
    if (pool_ != nullptr) munmap(pool_, pool_bytes_);
    pool_ = nullptr;
    pool_bytes_ = 0;
    if (mapped_) munmap(data_, std::max<std::size_t>(1, size_) * sizeof(double));
    else delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
    zero_ = false;
}

FrontalNumeric::FrontalNumeric(const FrontalPlan& p, const double* values, double* storage, bool storage_zero,
                               bool row_swaps)
    : p_(p), values_(values), storage_(storage), clear_(!storage_zero),
      contribution_(static_cast<std::size_t>(p.supernodes()), nullptr), row_swaps_(row_swaps),
      pooled_(static_cast<std::size_t>(p.supernodes()), 0), state_(static_cast<std::size_t>(p.supernodes())),
      waiting_(static_cast<std::size_t>(p.supernodes()), 0) {
    for (int s = 0; s < p.supernodes(); ++s) {
        const std::size_t bytes = contribution_bytes(p, s);
        if (bytes >= kMappedContributionFrom && bytes < kPooledBelow) ++pool_requests_left_;
    }
}

FrontalNumeric::~FrontalNumeric() {
    // The pool goes back whole.
    for (int s = 0; s < p_.supernodes(); ++s) {
        if (pooled_[s]) contribution_[s] = nullptr;
        release(s);
    }
    if (pool_ != nullptr && !pool_lent_) munmap(pool_, p_.pool_bytes);
}

void FrontalNumeric::lend_pool(char* pool) {
    if (pool == nullptr || p_.pool_bytes == 0) return;
    pool_ = pool;
    pool_lent_ = true;
    pool_tried_ = true;
    pool_free_.clear();
    pool_free_[0] = p_.pool_bytes;
}

// A large contribution lies in the factor's pool (first fit; the largest,
// and any when the pool is full, in pages of their own) and is given back
// when the parent has added it: from the heap, the threads' arenas would
// each keep the largest they had held, beside the factor, until the next
// factor; pages of its own for every one would be cleared by the system
// again and again, at a cost that the smaller fronts' products do not hide.
double* FrontalNumeric::allocate(int s) {
    const std::size_t bytes = contribution_bytes(p_, s);
    void* at = nullptr;
    if (bytes >= kMappedContributionFrom) {
        if (bytes < kPooledBelow) {
            std::lock_guard<std::mutex> lock(pool_mutex_);
            --pool_requests_left_;
            if (pool_ == nullptr && !pool_tried_ && p_.pool_bytes > 0) {
                pool_tried_ = true;
                void* region =
                    mmap(nullptr, p_.pool_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (region != MAP_FAILED) {
                    madvise(region, p_.pool_bytes, MADV_HUGEPAGE);
                    pool_ = static_cast<char*>(region);
                    pool_free_[0] = p_.pool_bytes;
                }
            }
            const std::size_t piece = pool_piece(bytes);
            for (auto it = pool_free_.begin(); it != pool_free_.end(); ++it) {
                if (it->second < piece) continue;
                const std::size_t offset = it->first, left = it->second - piece;
                pool_free_.erase(it);
                if (left > 0) pool_free_[offset + piece] = left;
                at = pool_ + offset;
                pooled_[s] = 1;
                break;
            }
            if (pool_requests_left_ == 0 && pool_ != nullptr && !pool_lent_) {
                for (const auto& [offset, length] : pool_free_) give_back(offset, length);
            }
        }
        if (at == nullptr) {
            at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED) throw std::bad_alloc();
            madvise(at, bytes, MADV_HUGEPAGE);
        }
    } else {
        at = std::malloc(std::max<std::size_t>(1, bytes));
        if (at == nullptr) throw std::bad_alloc();
    }
    contribution_[s] = static_cast<double*>(at);
    return contribution_[s];
}

// Once no contribution of the pool's sizes is left to come, a free piece
// of the pool is never written again: its pages go back at once, while
// the top of the tree, with the pages of its own contributions, brings
// the factor to its full size (the plastic NLGEOM block at N = 16: 35 MB
// less at the peak). Pieces of the pool the pages of which are shared
// with a piece in use keep those pages.
void FrontalNumeric::give_back(std::size_t offset, std::size_t length) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t begin = (offset + page - 1) / page * page;
    const std::size_t end = (offset + length) / page * page;
    if (end > begin) madvise(pool_ + begin, end - begin, MADV_DONTNEED);
}

void FrontalNumeric::release(int s) {
    if (contribution_[s] == nullptr) return;
    const std::size_t bytes = contribution_bytes(p_, s);
    if (pooled_[s]) {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        std::size_t offset = static_cast<std::size_t>(reinterpret_cast<char*>(contribution_[s]) - pool_);
        std::size_t length = pool_piece(bytes);
        auto next = pool_free_.lower_bound(offset);
        if (next != pool_free_.end() && next->first == offset + length) {
            length += next->second;
            next = pool_free_.erase(next);
        }
        if (next != pool_free_.begin()) {
            auto before = std::prev(next);
            if (before->first + before->second == offset) {
                offset = before->first;
                length += before->second;
                pool_free_.erase(before);
            }
        }
        pool_free_[offset] = length;
        pooled_[s] = 0;
        if (pool_requests_left_ == 0 && !pool_lent_) give_back(offset, length);
        // The last pooled contribution gone, the pool's pages go back before
        // the top of the tree (whose contributions have pages of their own)
        // brings the factor to its full size.
        if (pool_requests_left_ == 0 && length == p_.pool_bytes && !pool_lent_) {
            munmap(pool_, p_.pool_bytes);
            pool_ = nullptr;
            pool_free_.clear();
        }
    } else if (bytes >= kMappedContributionFrom) {
        munmap(contribution_[s], bytes);
    } else {
        std::free(contribution_[s]);
    }
    contribution_[s] = nullptr;
}

void FrontalNumeric::release_children(int s) {
    for (int c = p_.child_start[s]; c < p_.child_start[s + 1]; ++c) release(p_.children[c]);
}

FrontalNumeric::ChildRows FrontalNumeric::child_rows(int child, int from, int to) const {
    ChildRows c;
    const int kc = p_.columns(child);
    c.nc = p_.front_rows(child) - kc;
    c.rel = p_.relative.data() + p_.row_start[child] + kc;
    c.run = p_.runs.data() + p_.run_start[child];
    c.runs = static_cast<int>(p_.run_start[child + 1] - p_.run_start[child]);
    c.summed_run = p_.run_summed[child];
    c.add = contribution_[child];
    c.summed = c.summed_run < c.runs ? c.run[c.summed_run] : c.nc;
    c.lo = static_cast<int>(std::lower_bound(c.rel, c.rel + c.nc, from) - c.rel);
    c.hi = static_cast<int>(std::lower_bound(c.rel + c.lo, c.rel + c.nc, to) - c.rel);
    return c;
}

// A tiled front by the calling thread alone, its tasks in panel order.
bool FrontalNumeric::tiled_alone(int s) {
    const int k = p_.columns(s);
    const int m = p_.front_rows(s);
    const int r = m - k;
    const int nk = tiles_of(k);
    const int nt = nk + tiles_of(r);
    begin_tiled(s);
    if (r > 0) allocate(s);
    for (int c = 0; c < nt; ++c) assemble(s, c);
    for (int j = 0; j < nk; ++j) {
        if (!panel(s, j)) return false;
        for (int c = j + 1; c < nt; ++c) update(s, j, c);
    }
    release_children(s);
    if (row_swaps_) {
        for (int c = 0; c + 1 < nk; ++c) swap_rows(s, c);
    }
    end_tiled(s);
    return true;
}

bool FrontalNumeric::execute(const Task& t, double* scratch) {
    switch (t.kind) {
    case kGroup:
        for (int s = p_.first[t.front]; s <= t.front; ++s) {
            if (!(p_.tiled(s) ? tiled_alone(s) : whole(s, scratch))) return false;
        }
        return true;
    case kWhole:
        return whole(t.front, scratch);
    case kAssemble:
        assemble(t.front, t.tile);
        return true;
    case kPanel:
        return panel(t.front, t.step);
    case kUpdate:
        update(t.front, t.step, t.tile);
        return true;
    case kSwap:
        swap_rows(t.front, t.tile);
        return true;
    }
    return true;
}

void FrontalNumeric::push(const Task& t, double rank) {
    ready_.push(Ready{rank, pushed_++, t});
    queued_.fetch_add(1, std::memory_order_release);
    if (sleeping_ > 0) wake_.notify_one();
}

// The rank of a subtree's task or a whole front's: the earlier in the
// postorder, the sooner. The tree is then factored depth first, and its
// pending contributions are about those of one thread's order (at N = 16 of
// the nonlinear block 84 MB, against 122 MB when the longest path to the
// root went first), in less time too. Any tiled front's tasks come before.
double FrontalNumeric::depth_first_rank(int s) const { return static_cast<double>(p_.supernodes() - s); }

// Front s has all its children: its tasks become ready.
void FrontalNumeric::start(int s) {
    if (!p_.tiled(s)) {
        push(Task{kWhole, s, 0, 0}, depth_first_rank(s));
        return;
    }
    const int k = p_.columns(s);
    const int r = p_.front_rows(s) - k;
    auto st = std::make_unique<Tiled>();
    st->nk = tiles_of(k);
    st->nt = st->nk + tiles_of(r);
    st->version.assign(static_cast<std::size_t>(st->nt), -1);
    st->panel_done.assign(static_cast<std::size_t>(st->nk), 0);
    st->step_updates.resize(static_cast<std::size_t>(st->nk));
    std::int64_t updates = 0;
    for (int j = 0; j < st->nk; ++j) {
        st->step_updates[j] = st->nt - j - 1;
        updates += st->step_updates[j];
    }
    st->readers = st->nt + (st->nt - st->nk);
    st->before_parent = st->nt + st->nk + updates;
    st->left = st->before_parent + (row_swaps_ ? st->nk - 1 : 0);
    begin_tiled(s);
    if (r > 0) allocate(s);
    const int nt = st->nt;
    state_[s] = std::move(st);
    // Before any other task of the front.
    const double rank = p_.rank[s] + 1.0;
    for (int c = 0; c < nt; ++c) push(Task{kAssemble, s, 0, c}, rank);
}

void FrontalNumeric::front_ready_for_parent(int s) {
    const int up = p_.parent[s];
    if (up >= 0 && --waiting_[up] == 0) start(up);
}

void FrontalNumeric::front_finished(int fronts) {
    fronts_left_ -= fronts;
    if (fronts_left_ == 0) wake_.notify_all();
}

// The bookkeeping after task t, under the lock: the tasks it makes ready.
void FrontalNumeric::complete(const Task& t) {
    const int s = t.front;
    if (t.kind == kGroup) {
        front_ready_for_parent(s);
        front_finished(s - p_.first[s] + 1);
        return;
    }
    if (t.kind == kWhole) {
        front_ready_for_parent(s);
        front_finished(1);
        return;
    }
    Tiled& st = *state_[s];
    // A task's rank: the operations of the front's later steps and of the
    // fronts above it; a panel and the update that leads to the next panel
    // come first.
    const double above = p_.rank[s] - p_.node_flops(s);
    const double front = p_.rank[s] - above;
    auto rank = [&](int j, double lead) { return above + front * (st.nk - j + lead) / st.nk; };
    switch (t.kind) {
    case kAssemble:
        st.version[t.tile] = 0;
        if (--st.readers == 0) release_children(s);
        if (t.tile == 0) push(Task{kPanel, s, 0, 0}, rank(0, 1.5));
        else if (st.panel_done[0]) push(Task{kUpdate, s, 0, t.tile}, rank(0, t.tile == 1 ? 1.2 : 0.0));
        break;
    case kPanel:
        st.panel_done[t.step] = 1;
        for (int c = t.step + 1; c < st.nt; ++c) {
            if (st.version[c] == t.step) push(Task{kUpdate, s, t.step, c}, rank(t.step, c == t.step + 1 ? 1.2 : 0.0));
        }
        if (row_swaps_ && t.step == st.nk - 1) {
            for (int c = 0; c + 1 < st.nk; ++c) {
                if (st.step_updates[c] == 0) push(Task{kSwap, s, 0, c}, above);
            }
        }
        break;
    case kUpdate: {
        const int j = t.step + 1;
        st.version[t.tile] = j;
        if (t.step == 0 && t.tile >= st.nk && --st.readers == 0) release_children(s);
        if (j < st.nk) {
            if (t.tile == j) push(Task{kPanel, s, j, 0}, rank(j, 1.5));
            else if (st.panel_done[j]) push(Task{kUpdate, s, j, t.tile}, rank(j, t.tile == j + 1 ? 1.2 : 0.0));
        }
        if (--st.step_updates[t.step] == 0 && row_swaps_ && t.step + 1 < st.nk && st.panel_done[st.nk - 1])
            push(Task{kSwap, s, 0, t.step}, above);
        break;
    }
    default:
        break;
    }
    if (t.kind != kSwap && --st.before_parent == 0) front_ready_for_parent(s);
    if (--st.left == 0) {
        state_[s].reset();
        end_tiled(s);
        front_finished(1);
    }
}

void FrontalNumeric::work() {
    std::vector<double> scratch(static_cast<std::size_t>(kTile) * kTile);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (failed_ || fronts_left_ == 0) return;
        if (ready_.empty()) {
            // A task is often made ready within microseconds: spin a little
            // before sleeping.
            lock.unlock();
            for (int spins = 0; spins < 4000 && queued_.load(std::memory_order_acquire) == 0; ++spins) relax();
            lock.lock();
            if (ready_.empty() && !failed_ && fronts_left_ > 0) {
                ++sleeping_;
                wake_.wait(lock);
                --sleeping_;
            }
            continue;
        }
        const Task t = ready_.top().task;
        ready_.pop();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        bool ok = false;
        bool memory = false;
        try {
            ok = execute(t, scratch.data());
        } catch (const std::bad_alloc&) {
            memory = true;
        }
        lock.lock();
        if (ok) {
            try {
                complete(t);
            } catch (const std::bad_alloc&) {
                memory = true;
                ok = false;
            }
        }
        if (!ok) {
            failed_ = true;
            out_of_memory_ = out_of_memory_ || memory;
            wake_.notify_all();
            return;
        }
    }
}

bool FrontalNumeric::run(int threads) {
    const int ns = p_.supernodes();
    // Every BLAS call runs on the thread that makes it: the tiles are the
    // threads' share of a front.
    if (threads <= 1) {
        // The fronts in their order, which puts every child before its
        // parent: the work of each front is that of the tasks, without
        // their queue.
        const int previous = omp_get_max_threads();
        omp_set_num_threads(1);
        std::vector<double> scratch(static_cast<std::size_t>(kTile) * kTile);
        bool ok = true;
        try {
            for (int s = 0; s < ns && ok; ++s) ok = p_.tiled(s) ? tiled_alone(s) : whole(s, scratch.data());
        } catch (...) {
            omp_set_num_threads(previous);
            throw;
        }
        omp_set_num_threads(previous);
        return ok;
    }
    fronts_left_ = ns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int s = 0; s < ns; ++s) {
            if (!p_.grouped[s]) waiting_[s] = p_.child_start[s + 1] - p_.child_start[s];
        }
        for (int g : p_.groups) push(Task{kGroup, g, 0, 0}, depth_first_rank(g));
        for (int s = 0; s < ns; ++s) {
            if (!p_.grouped[s] && waiting_[s] == 0) start(s);
        }
    }
#pragma omp parallel num_threads(threads)
    {
        omp_set_num_threads(1);
        work();
    }
    if (out_of_memory_) throw std::bad_alloc();
    return !failed_;
}

}  // namespace quellarion
