#pragma once
// Large result tables are formatted in parallel, block by block, and written in
// order, so the text is the same for any thread count. Each block fills its own
// reused buffer; nothing is formatted twice and no string is made per value.
// While one wave of blocks is written, the next one is formatted, also across
// tables: the last wave of a table is written while the next table starts.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

class OrderedRowWriter {
public:
    explicit OrderedRowWriter(std::ostream& out) : out_(out) { take_pool(); }
    ~OrderedRowWriter() {
        flush();
        give_pool();
    }
    OrderedRowWriter(const OrderedRowWriter&) = delete;
    OrderedRowWriter& operator=(const OrderedRowWriter&) = delete;

    // The serial buffer for headers and short blocks.
    std::string& text() { return text_; }

    // Called after each wave of blocks has been written, on the writing thread.
    void after_waves(std::function<void()> hook) { after_wave_ = std::move(hook); }

    // Appends row(buffer, i) for i = 0 .. count-1 in order; row may append any
    // number of lines (or none) and must only read shared data. bytes_per_row,
    // when known, sizes the block buffers up front.
    template <class Row>
    void rows(std::size_t count, const Row& row, std::size_t bytes_per_row = 0) {
        const int threads = std::max(1, omp_get_max_threads());
        if (threads == 1 || count <= kRowsPerBlock || omp_in_parallel()) {
            for (std::size_t i = 0; i < count; ++i) {
                row(text_, i);
                if (text_.size() >= kFlushBytes) flush();
            }
            return;
        }
        // Two blocks per thread in a wave; two sets of buffers: the wave being
        // formatted and the one being written.
        const std::size_t wave = static_cast<std::size_t>(threads) * 2;
        if (wave != wave_) {
            write_pending();
            wave_ = wave;
        }
        if (parts_.size() < 2 * wave) parts_.resize(2 * wave);
        // What was appended since the last wave follows that wave in the file.
        header_.clear();
        header_.swap(text_);
        const std::size_t blocks = (count + kRowsPerBlock - 1) / kRowsPerBlock;
        std::exception_ptr failure;
        for (std::size_t first = 0; first < blocks; first += wave) {
            const long long n = static_cast<long long>(std::min(wave, blocks - first));
            const std::size_t fill_set = pending_count_ > 0 ? pending_set_ ^ 1 : pending_set_;
            std::string* fill = parts_.data() + fill_set * wave;
            // Reserved here, on the calling thread: its heap holds memory already
            // touched, where a worker's would fault in fresh pages.
            const std::size_t room = bytes_per_row > 0 ? bytes_per_row * kRowsPerBlock : reserve_;
            for (long long k = 0; k < n; ++k) {
                if (fill[k].capacity() < room) fill[k].reserve(room);
            }
            const std::string* drain = parts_.data() + pending_set_ * wave;
            const std::size_t drain_count = pending_count_;
            const bool with_header = first == 0;
#pragma omp parallel
            {
#pragma omp single nowait
                {
                    write_parts(drain, drain_count);
                    if (with_header) write_text(header_);
                }
#pragma omp for schedule(dynamic, 1) nowait
                for (long long k = 0; k < n; ++k) {
                    try {
                        std::string& part = fill[k];
                        part.clear();
                        const std::size_t b = first + static_cast<std::size_t>(k);
                        const std::size_t end = std::min(count, (b + 1) * kRowsPerBlock);
                        for (std::size_t i = b * kRowsPerBlock; i < end; ++i) row(part, i);
                    } catch (...) {
#pragma omp critical(qlr_ordered_rows_failure)
                        if (!failure) failure = std::current_exception();
                    }
                }
            }
            pending_set_ = fill_set;
            pending_count_ = static_cast<std::size_t>(n);
            if (failure) {
                pending_count_ = 0;
                std::rethrow_exception(failure);
            }
            for (long long k = 0; k < n; ++k)
                reserve_ = std::max(reserve_, fill[k].size() + fill[k].size() / 4);
        }
    }

    // Writes everything appended so far.
    void flush() {
        write_pending();
        write_text(text_);
        text_.clear();
    }

private:
    static constexpr std::size_t kRowsPerBlock = 1024;
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void write_text(const std::string& s) {
        if (!s.empty()) out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    void write_parts(const std::string* parts, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) write_text(parts[k]);
        if (n > 0 && after_wave_) after_wave_();
    }
    void write_pending() {
        write_parts(parts_.data() + pending_set_ * wave_, pending_count_);
        pending_count_ = 0;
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
    std::string text_;
    std::string header_;
    std::vector<std::string> parts_;
    std::function<void()> after_wave_;
    std::size_t wave_ = 0;
    std::size_t pending_set_ = 0;
    std::size_t pending_count_ = 0;  // formatted blocks of set pending_set_ not yet written
    std::size_t reserve_ = 0;  // a little over the largest block seen
};

}  // namespace quellarion
