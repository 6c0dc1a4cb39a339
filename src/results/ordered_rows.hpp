#pragma once
// Large result tables are formatted in parallel, block by block, and written in
// order, so the text is the same for any thread count. Each block fills its own
// reused buffer; nothing is formatted twice and no string is made per value.
// While one wave of blocks is written, the next one is formatted.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <exception>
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

    // Appends row(buffer, i) for i = 0 .. count-1 in order; row may append any
    // number of lines (or none) and must only read shared data.
    template <class Row>
    void rows(std::size_t count, const Row& row) {
        const int threads = std::max(1, omp_get_max_threads());
        if (threads == 1 || count <= kRowsPerBlock || omp_in_parallel()) {
            for (std::size_t i = 0; i < count; ++i) {
                row(text_, i);
                if (text_.size() >= kFlushBytes) flush();
            }
            return;
        }
        flush();
        const std::size_t blocks = (count + kRowsPerBlock - 1) / kRowsPerBlock;
        // Two waves of two blocks per thread: as many buffers as one wave of four.
        const std::size_t wave = static_cast<std::size_t>(threads) * 2;
        const std::size_t parts = std::min(wave, blocks);
        // Two sets of buffers: the wave being formatted and the one being written.
        if (parts_.size() < 2 * parts) parts_.resize(2 * parts);
        std::exception_ptr failure;
        const std::string* pending = nullptr;  // the formatted wave not yet written
        std::size_t pending_count = 0;
        for (std::size_t first = 0, set = 0; first < blocks; first += wave, set ^= 1) {
            const long long n = static_cast<long long>(std::min(wave, blocks - first));
            std::string* fill = parts_.data() + set * parts;
            const std::string* drain = pending;
            const std::size_t drain_count = pending_count;
#pragma omp parallel
            {
#pragma omp single nowait
                write_parts(drain, drain_count);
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
            if (failure) std::rethrow_exception(failure);
            pending = fill;
            pending_count = static_cast<std::size_t>(n);
        }
        write_parts(pending, pending_count);
    }

    void flush() {
        if (text_.empty()) return;
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t kRowsPerBlock = 1024;
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void write_parts(const std::string* parts, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            out_.write(parts[k].data(), static_cast<std::streamsize>(parts[k].size()));
    }

    // The block buffers outlive a writer, so that the frames of a run reuse
    // memory already touched instead of faulting in fresh pages every time.
    struct Pool {
        std::mutex lock;
        std::vector<std::string> parts;
    };
    static Pool& pool() {
        static Pool p;
        return p;
    }
    void take_pool() {
        Pool& p = pool();
        const std::lock_guard<std::mutex> guard(p.lock);
        parts_.swap(p.parts);
    }
    void give_pool() {
        Pool& p = pool();
        const std::lock_guard<std::mutex> guard(p.lock);
        if (parts_.size() > p.parts.size()) parts_.swap(p.parts);
    }

    std::ostream& out_;
    std::string text_;
    std::vector<std::string> parts_;
};

}  // namespace quellarion
