#pragma once
// A triplet list as the reduced matrix in compressed columns, the form the
// direct factorisations take: entries at one position are summed in input
// order (the first one taken as it is), triplets outside [0, n) are skipped,
// the rows and columns of prescribed DOFs give way to a unit diagonal, and the
// entries of prescribed columns in free rows are held, in input order, for the
// right-hand side.
//
// A Newton sequence hands over the same rows and columns in the same order
// with new values in every iteration. Kept, the map from each triplet to its
// place in the matrix serves the next list of as many triplets whose every
// triplet takes the same place (or, left out or held, is left out or held
// again), and gives the same bits as a new conversion; any other list is
// converted anew.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

// Where a conversion writes the matrix: n + 1 column starts, and the rows and
// values of its entries.
struct ColumnStorage {
    int* starts = nullptr;
    int* rows = nullptr;
    double* values = nullptr;
};

// The pattern of a converted matrix (n + 1 column starts, the rows), shared
// by those that keep it: the conversion's map and the factors' analyses.
struct ColumnPattern {
    std::vector<int> starts, rows;
};

class TripletColumns {
public:
    enum class Outcome {
        built,
        nonfinite,  // an entry in range is not finite: nothing was written
        too_many,   // more entries or triplets than 32-bit indices hold: nothing was written
    };
    struct Result {
        Outcome outcome = Outcome::built;
        // The first entry in range (in input order) that is not finite.
        std::int32_t nonfinite_row = 0;
        std::int32_t nonfinite_col = 0;
        std::int64_t entries = 0;  // of the matrix
        bool reused = false;       // the kept map served
    };

    // With keep set, a conversion keeps its map for the next one, unless a
    // map kept before did not serve and the patterns have not settled since.
    void set_keep(bool keep);
    void forget();
    // The pattern of the last conversion while its map is kept, else null.
    const std::shared_ptr<const ColumnPattern>& pattern() const { return pattern_; }
    // Whether the kept map may serve a list of this many triplets (false:
    // the list is converted anew, to a pattern that is likely another).
    bool may_serve(int n, std::size_t triplets, const std::vector<unsigned char>& mask) const {
        return keep_ && has_map_ && n == n_ && triplets == triplets_ && mask == mask_;
    }

    // mask: n flags, set for the prescribed DOFs. held is replaced by the
    // entries of prescribed columns in free rows. allocate is called once with
    // the matrix's entry count and returns where it goes. The triplets are
    // released once read, also when the result refuses them.
    Result build(int n, TripletList& triplets, const std::vector<unsigned char>& mask, TripletList& held,
                 const std::function<ColumnStorage(std::int64_t entries)>& allocate);

private:
    bool convert_with_map(int n, TripletList& triplets, const std::vector<unsigned char>& mask, TripletList& held,
                          const std::function<ColumnStorage(std::int64_t entries)>& allocate);
    bool convert_in_place_order(int n, TripletList& triplets, TripletList& held,
                                const std::function<ColumnStorage(std::int64_t entries)>& allocate);
    Result convert(int n, TripletList& triplets, const std::vector<unsigned char>& mask, TripletList& held,
                   const std::function<ColumnStorage(std::int64_t entries)>& allocate);

    bool keep_ = false;
    // Set when a kept map did not serve: conversions then keep none until one
    // gives the pattern of the one before it. A pattern that moves with every
    // list, as contact's may, would hold a map no list uses.
    bool unsteady_ = false;
    std::uint64_t last_pattern_ = 0;  // the fingerprint of the last new conversion's pattern
    bool has_map_ = false;
    int n_ = 0;
    std::size_t triplets_ = 0;
    std::vector<unsigned char> mask_;
    std::shared_ptr<const ColumnPattern> pattern_;  // the matrix's
    std::vector<std::uint32_t> map_start_;  // n + 1: each column's range of map_
    // Per column, the triplet positions in the order of their places and, at
    // one place, in input order; the first of each place is flagged.
    using MapList = std::vector<std::uint32_t, UnsetGrowthAllocator<std::uint32_t>>;
    MapList map_;
    // The positions of the triplets that take no place in the matrix
    // (outside [0, n) or in a prescribed row) and of those held, in input
    // order: a triplet's kind is what the mask says of its row and column,
    // so these need not keep them.
    std::vector<std::uint32_t> skipped_, held_;
    // A short list's: per triplet its place, flagged where it is the
    // place's first in input order (empty for a long list), and its row and
    // column, against which the next list is checked in its own order.
    std::vector<std::uint32_t> place_;
    std::vector<std::uint64_t> position_;
};

}  // namespace quellarion
