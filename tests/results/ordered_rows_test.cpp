#include "results/ordered_rows.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace quellarion;

namespace {

// A row of varying length, sometimes several lines, sometimes none, so that
// block buffers differ in size and order mistakes show.
void sample_row(std::string& out, std::size_t table, std::size_t i) {
    if ((i + table) % 7 == 3) return;
    out += std::to_string(table) + ':' + std::to_string(i);
    out.append(i % 13, '.');
    out += '\n';
    if (i % 5 == 0) out += "  extra " + std::to_string(i) + '\n';
}

constexpr std::size_t kCounts[] = {5000, 10, 0, 70000, 1025, 3000, 1};

// Headers, short and long tables (a long one has many blocks), and a header
// directly after a long table: the layout of a result file.
std::string write_layout(int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::ostringstream out;
    {
        OrderedRowWriter w(out);
        std::size_t table = 0;
        for (const std::size_t count : kCounts) {
            w.text() += "header " + std::to_string(table) + '\n';
            if (table == 5) {
                // Whole blocks at a time, blocks of a few rows: many more blocks than
                // the ring of buffers holds.
                w.blocks(count, [&](std::string& line, std::size_t first, std::size_t end) {
                    for (std::size_t i = first; i < end; ++i) sample_row(line, table, i);
                }, 40000);
            } else {
                w.rows(count, [&](std::string& line, std::size_t i) { sample_row(line, table, i); });
            }
            if (table == 3) w.flush();  // a flush between tables keeps the order
            ++table;
        }
        w.text() += "end\n";
    }
    omp_set_num_threads(saved);
    return out.str();
}

// Where two long texts first differ (a full text diff of megabytes would not
// fit the report).
std::size_t first_difference(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return a.size() == b.size() ? std::string::npos : n;
}

}  // namespace

TEST(OrderedRows, SameTextAsOneThreadForAnyThreadCount) {
    std::string expected;
    {
        std::size_t table = 0;
        for (const std::size_t count : kCounts) {
            expected += "header " + std::to_string(table) + '\n';
            for (std::size_t i = 0; i < count; ++i) sample_row(expected, table, i);
            ++table;
        }
        expected += "end\n";
    }
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(first_difference(write_layout(threads), expected), std::string::npos);
    }
}

TEST(OrderedRows, RowFailureReachesTheCallerAndTheWriterStaysUsable) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    std::ostringstream out;
    {
        OrderedRowWriter w(out);
        w.rows(5000, [](std::string& line, std::size_t i) { line += std::to_string(i) + '\n'; });
        EXPECT_THROW(w.rows(50000,
                            [](std::string& line, std::size_t i) {
                                if (i == 40000) throw std::runtime_error("row");
                                line += 'x';
                            }),
                     std::runtime_error);
        // Everything before the failing call is still written, once and in order.
        w.flush();
    }
    omp_set_num_threads(saved);
    std::string first;
    for (std::size_t i = 0; i < 5000; ++i) first += std::to_string(i) + '\n';
    const std::string text = out.str();
    ASSERT_GE(text.size(), first.size());
    EXPECT_EQ(first_difference(text.substr(0, first.size()), first), std::string::npos);
    EXPECT_EQ(text.find_first_not_of('x', first.size()), std::string::npos);
}

// Of two failing rows the earlier one is reported, as one thread would meet it,
// and nothing after the last block before it is written.
TEST(OrderedRows, EarliestFailureIsTheOneReported) {
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::ostringstream out;
        std::string what;
        {
            OrderedRowWriter w(out);
            try {
                w.rows(60000, [](std::string& line, std::size_t i) {
                    if (i == 41000) throw std::runtime_error("later");
                    if (i == 30500) throw std::runtime_error("earlier");
                    line += std::to_string(i) + '\n';
                });
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
            w.text().clear();
        }
        omp_set_num_threads(saved);
        EXPECT_EQ(what, "earlier");
        std::string expected;
        for (std::size_t i = 0; i < 30500; ++i) expected += std::to_string(i) + '\n';
        const std::string text = out.str();
        ASSERT_LE(text.size(), expected.size());
        EXPECT_EQ(text, expected.substr(0, text.size()));
    }
}
