#pragma once
// A contact call's tangent entries, kept as they come and summed per position
// on the team. A point's normal stiffness is a rank-one block d q q^T over its
// nodes' equations; neighbouring points share most of their nodes, so the
// blocks' entries, some thousand a point, fold into far fewer positions. Kept
// as blocks (a few dozen numbers a point) they are folded by as many threads
// as are given: each takes the rows of its own share and walks every block in
// order. The list holds what TripletMerge gives when the entries are appended
// one by one in their order: each distinct position once, its sum taken in
// the entries' order, so the same bits for any thread count; the positions
// lie share by share, each share's in the order of their first entries (one
// thread: all of them in that order). Each position's entry is the list's
// only one from the call, so where it lies changes no sum of the matrix.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

class TangentBlocks {
public:
    // The block of one point: first[a] the first equation of node a, q[a] its
    // direction. Its entries are those of nodes a, b and components c, e (c, e
    // below dims) in that nesting, the value (q[a][c] * d) * q[b][e]; one is
    // left out when it is zero, below `least` in magnitude (see fold_into), or
    // when its row or column lies outside [0, ndof).
    void add_block(const long long* first, const std::array<double, 3>* q, std::size_t nodes, int dims, double d);
    // One entry as it stands, after the blocks and entries before it.
    void add_entry(std::int32_t row, std::int32_t col, double value);
    bool empty() const { return items_.empty(); }
    // Appends the folded entries to list (the entries it holds take no part);
    // threads above 1 share the fold, on the list's room past its end.
    // expected: about how many distinct positions there will be, to size the
    // threads' tables for at once.
    void fold_into(TripletList& list, long long ndof, double least, int threads, std::size_t expected = 0) const;

private:
    struct Item {
        std::size_t begin, end;  // a block's nodes in first_ and q_, or entries' range in entries_
        int dims;                // 0 for entries
        double d;
    };
    std::vector<Item> items_;
    std::vector<long long> first_;
    std::vector<std::array<double, 3>> q_;
    TripletList entries_;
};

}  // namespace quellarion
