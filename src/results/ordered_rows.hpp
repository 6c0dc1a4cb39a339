#pragma once
// Large result tables are formatted in parallel, block by block, and written in
// order, so the text is the same for any thread count. Each block fills its own
// reused buffer; nothing is formatted twice and no string is made per value.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

namespace quellarion {

class OrderedRowWriter {
public:
    explicit OrderedRowWriter(std::ostream& out) : out_(out) {}
    ~OrderedRowWriter() { flush(); }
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
        const std::size_t wave = static_cast<std::size_t>(threads) * 4;
        if (parts_.size() < std::min(wave, blocks)) parts_.resize(std::min(wave, blocks));
        for (std::size_t first = 0; first < blocks; first += wave) {
            const long long n = static_cast<long long>(std::min(wave, blocks - first));
            std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 1)
            for (long long k = 0; k < n; ++k) {
                try {
                    std::string& part = parts_[static_cast<std::size_t>(k)];
                    part.clear();
                    const std::size_t b = first + static_cast<std::size_t>(k);
                    const std::size_t end = std::min(count, (b + 1) * kRowsPerBlock);
                    for (std::size_t i = b * kRowsPerBlock; i < end; ++i) row(part, i);
                } catch (...) {
#pragma omp critical(qlr_ordered_rows_failure)
                    if (!failure) failure = std::current_exception();
                }
            }
            if (failure) std::rethrow_exception(failure);
            for (long long k = 0; k < n; ++k) {
                const std::string& part = parts_[static_cast<std::size_t>(k)];
                out_.write(part.data(), static_cast<std::streamsize>(part.size()));
            }
        }
    }

    void flush() {
        if (text_.empty()) return;
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t kRowsPerBlock = 1024;
    static constexpr std::size_t kFlushBytes = 1 << 20;
    std::ostream& out_;
    std::string text_;
    std::vector<std::string> parts_;
};

}  // namespace quellarion
