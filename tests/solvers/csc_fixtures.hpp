/*
 * Builds square sparse matrices from a map of entries and derives from them what a solver check
 * needs. to_csc makes the column form, which to_triplets and multiply walk column by column.
 * Multiplying by known_solution gives a right-hand side whose answer is known, and max_error
 * measures how far a computed answer lies from it.
 */
#pragma once
// Compressed-column test matrices for the multifrontal factors' tests.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion::testing_csc {

// A compressed-column matrix built from (row, col) -> value.
struct Csc {
    int n = 0;
    // Column j owns the slots outer[j] up to but excluding outer[j + 1] in inner and values, so
    // outer has n + 1 elements.
    std::vector<int> outer, inner;
    std::vector<double> values;
};

inline Csc to_csc(int n, const std::map<std::pair<int, int>, double>& entries) {
    Csc a;
    a.n = n;
    a.outer.assign(static_cast<std::size_t>(n) + 1, 0);
    // Counting one slot late lets the running sum yield column starts: counts 2, 0, 1 become outer
    // 0, 2, 2, 3.
    for (const auto& [at, v] : entries) ++a.outer[at.second + 1];
    for (int j = 0; j < n; ++j) a.outer[j + 1] += a.outer[j];
    std::vector<int> fill(a.outer.begin(), a.outer.end() - 1);
    a.inner.resize(entries.size());
    a.values.resize(entries.size());
    // The map is ordered by (row, col); a stable pass by column keeps rows ascending.
    std::vector<std::pair<std::pair<int, int>, double>> by_column(entries.begin(), entries.end());
    std::stable_sort(by_column.begin(), by_column.end(),
                     [](const auto& x, const auto& y) { return x.first.second < y.first.second; });
    for (const auto& [at, v] : by_column) {
        const int q = fill[at.second]++;
        a.inner[q] = at.first;
        a.values[q] = v;
    }
    return a;
}

inline TripletList to_triplets(const Csc& a) {
    TripletList t;
    for (int j = 0; j < a.n; ++j) {
        for (int q = a.outer[j]; q < a.outer[j + 1]; ++q) t.push_back({a.inner[q], j, a.values[q]});
    }
    return t;
}

inline std::vector<double> multiply(const Csc& a, const std::vector<double>& x) {
    std::vector<double> y(static_cast<std::size_t>(a.n), 0.0);
    for (int j = 0; j < a.n; ++j) {
        for (int q = a.outer[j]; q < a.outer[j + 1]; ++q) y[a.inner[q]] += a.values[q] * x[j];
    }
    return y;
}

inline std::vector<double> known_solution(int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.37 * i + 0.5) + 0.01 * (i % 7);
    return x;
}

// The largest error relative to the largest reference value, so y is the reference and needs a
// non-zero element: {1, 2.1} against {1, 2} gives 0.1 / 2 = 0.05.
inline double max_error(const std::vector<double>& x, const std::vector<double>& y) {
    double e = 0.0, s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        e = std::max(e, std::abs(x[i] - y[i]));
        s = std::max(s, std::abs(y[i]));
    }
    return e / s;
}

}  // namespace quellarion::testing_csc
