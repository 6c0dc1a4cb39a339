#pragma once
// Large result tables are formatted in parallel, block by block, and written in
// order, so the text is the same for any thread count. Each block fills a
// buffer of a small ring that is reused; nothing is formatted twice and no
// string is made per value. The threads take blocks one after another and
// whoever finds the next block in file order finished writes it (and any that
// follow), so the writing overlaps the formatting without a pause per group of
// blocks, and a table ends with at most a block or two left to write.
#include <omp.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellarion {

class OrderedRowWriter {
public:
    explicit OrderedRowWriter(std::ostream& out) : out_(out) { take_pool(); }
    ~OrderedRowWriter() {
        flush();
        give_pool();
        // The system's reason for a failed write, which may have been met on
        // another thread, reaches the caller that checks the stream.
        if (write_errno_.load() != 0) errno = write_errno_.load();
    }
    OrderedRowWriter(const OrderedRowWriter&) = delete;
    OrderedRowWriter& operator=(const OrderedRowWriter&) = delete;

    // The serial buffer for headers and short tables.
    std::string& text() { return text_; }

    // Called each time some megabytes more have been written by a parallel
    // table, by a thread of the team other than the one writing, and on the
    // calling thread when a table ends; never twice at once.
    void after_waves(std::function<void()> hook) { after_wave_ = std::move(hook); }

    // Appends row(buffer, i) for i = 0 .. count-1 in order; row may append any
    // number of lines (or none) and must only read shared data. bytes_per_row,
    // when known, sizes the blocks and their buffers.
    template <class Row>
    void rows(std::size_t count, const Row& row, std::size_t bytes_per_row = 0) {
        blocks(count, [&row](std::string& out, std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) row(out, i);
        }, bytes_per_row);
    }

    // The same for a block at a time: block(buffer, first, end) appends the rows
    // first .. end-1, so that it can walk ordered data once per block instead of
    // searching it per row.
    template <class Block>
    void blocks(std::size_t count, const Block& block, std::size_t bytes_per_row = 0) {
        const std::size_t per_block = rows_per_block(bytes_per_row);
        const int threads = std::max(1, omp_get_max_threads());
        // Short tables stay on the calling thread, as a parallel team costs more.
        if (threads == 1 || count <= std::max(per_block, kRowsPerBlock) || omp_in_parallel()) {
            for (std::size_t first = 0; first < count; first += per_block) {
                block(text_, first, std::min(count, first + per_block));
                if (text_.size() >= kFlushBytes) flush();
            }
            return;
        }
        flush();
        const std::size_t block_count = (count + per_block - 1) / per_block;
        const std::size_t ring = std::min(block_count, static_cast<std::size_t>(threads) * kBlocksPerThread);
        if (parts_.size() < ring) parts_.resize(ring);
        // Reserved here, on the calling thread: its heap holds memory already
        // touched, where a worker's would fault in fresh pages.
        const std::size_t room = bytes_per_row > 0 ? bytes_per_row * per_block : reserve_;
        for (std::size_t s = 0; s < ring; ++s) {
            if (parts_[s].capacity() < room) parts_[s].reserve(room);
        }
        Table table(ring);
#pragma omp parallel
        {
            for (;;) {
                const std::size_t b = table.next.fetch_add(1);
                if (b >= block_count || b > table.failed_block.load()) break;
                const std::size_t slot = b % ring;
                // The slot's previous block must be written first; help write it.
                // Blocks before a failure are still formatted: one of them may fail first.
                for (int idle = 0; table.written.load() + ring <= b && b < table.failed_block.load();) {
                    if (write_ready(table, block_count)) {
                        idle = 0;
                    } else if (++idle < 16) {
                        std::this_thread::yield();
                    } else {
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    }
                }
                if (b > table.failed_block.load()) break;
                std::string& part = parts_[slot];
                part.clear();
                try {
                    const std::size_t first = b * per_block;
                    block(part, first, std::min(count, first + per_block));
                } catch (...) {
                    table.fail(b, std::current_exception());
                    break;
                }
                table.ready[slot].store(b + 1);
                if (!write_ready(table, block_count)) run_hook_if_due();
            }
        }
        // A block finished as another thread gave up writing is written here.
        const std::size_t complete = std::min(block_count, table.failed_block.load());
        while (table.written.load() < complete) write_ready(table, block_count);
        if (unhooked_.exchange(0) > 0 && after_wave_) after_wave_();
        for (std::size_t s = 0; s < ring; ++s) reserve_ = std::max(reserve_, parts_[s].size() + parts_[s].size() / 4);
        if (table.failure) std::rethrow_exception(table.failure);
    }

    // Writes everything appended so far.
    void flush() {
        write_text(text_);
        text_.clear();
    }

private:
    static constexpr std::size_t kRowsPerBlock = 1024;
    // A block of known row size holds about this much text: small enough to
    // stay in cache between its formatting and its writing, and for the ring
    // of a table to be a few megabytes.
    static constexpr std::size_t kBlockBytes = 128 << 10;
    static constexpr std::size_t kBlocksPerThread = 4;
    static constexpr std::size_t kFlushBytes = 1 << 20;
    static constexpr std::size_t kHookBytes = 8 << 20;

    static std::size_t rows_per_block(std::size_t bytes_per_row) {
        if (bytes_per_row == 0) return kRowsPerBlock;
        return std::clamp<std::size_t>(kBlockBytes / bytes_per_row, 1, kRowsPerBlock);
    }

    // The progress of one parallel table.
    struct Table {
        explicit Table(std::size_t ring) : slots(ring), ready(new std::atomic<std::size_t>[ring]) {
            for (std::size_t s = 0; s < ring; ++s) ready[s].store(0);
        }
        // The failure of the earliest block is the one a single thread meets.
        void fail(std::size_t block, std::exception_ptr e) {
            const std::lock_guard<std::mutex> guard(lock);
            if (block < failed_block.load()) {
                failure = std::move(e);
                failed_block.store(block);
            }
        }
        const std::size_t slots;
        std::atomic<std::size_t> next{0};     // the next block to format
        std::atomic<std::size_t> written{0};  // blocks written, in order
        std::atomic<bool> writing{false};     // one thread writes at a time
        std::atomic<std::size_t> failed_block{static_cast<std::size_t>(-1)};
        std::unique_ptr<std::atomic<std::size_t>[]> ready;  // per slot: its block + 1 once formatted
        std::mutex lock;
        std::exception_ptr failure;
    };

    // Writes the formatted blocks that are next in file order, up to a failed
    // one, unless another thread is at it; true when this thread wrote.
    // Whoever stops writing looks again, so a block finished meanwhile is not
    // left behind.
    bool write_ready(Table& t, std::size_t block_count) {
        bool wrote = false;
        for (;;) {
            auto next_ready = [&] {
                const std::size_t w = t.written.load();
                return w < block_count && w < t.failed_block.load() && t.ready[w % t.slots].load() == w + 1;
            };
            if (!next_ready()) return wrote;
            if (t.writing.exchange(true)) return wrote;
            while (next_ready()) {
                const std::size_t w = t.written.load();
                const std::string& part = parts_[w % t.slots];
                write_text(part);
                unhooked_.fetch_add(part.size());
                t.written.store(w + 1);
                wrote = true;
            }
            t.writing.store(false);
        }
    }

    // The hook, on a thread that is not writing, so that the writing (the
    // slowest part of a table) does not wait for it.
    void run_hook_if_due() {
        if (!after_wave_ || unhooked_.load() < kHookBytes || hooking_.exchange(true)) return;
        if (unhooked_.load() >= kHookBytes) {
            unhooked_.store(0);
            after_wave_();
        }
        hooking_.store(false);
    }

    void write_text(const std::string& s) {
        if (s.empty()) return;
        const bool good = out_.good();
        out_.write(s.data(), static_cast<std::streamsize>(s.size()));
        if (good && !out_.good()) write_errno_.store(errno);
    }

    // The block buffers outlive a writer, so that the frames of a run reuse
    // memory already touched instead of faulting in fresh pages every time.
    struct Pool {
        std::mutex lock;
        std::vector<std::string> parts;
        std::size_t reserve = 0;
    };
    static Pool& pool() {
        static Pool p;
        return p;
    }
    void take_pool() {
        Pool& p = pool();
        const std::lock_guard<std::mutex> guard(p.lock);
        parts_.swap(p.parts);
        reserve_ = p.reserve;
    }
    void give_pool() {
        Pool& p = pool();
        const std::lock_guard<std::mutex> guard(p.lock);
        if (parts_.size() > p.parts.size()) parts_.swap(p.parts);
        p.reserve = std::max(p.reserve, reserve_);
    }

    std::ostream& out_;
    std::atomic<int> write_errno_{0};
    std::string text_;
    std::vector<std::string> parts_;
    std::function<void()> after_wave_;
    std::atomic<std::size_t> unhooked_{0};  // bytes written by parallel tables since the hook last ran
    std::atomic<bool> hooking_{false};
    std::size_t reserve_ = 0;   // a little over the largest block seen
};

}  // namespace quellarion
