/*
 * Compares the sparsity pattern foreseen from connectivity alone with a reference taken from real
 * assembly. The first test assembles triplets for a small block, lets the helper drop prescribed
 * rows and columns, and expects the same starts and rows from the foreseeing function. One mask,
 * built through the DOF map, feeds both sides, so they differ only in where the pattern comes
 * from. The second test adds one item of another kind to the model or its constraints and expects
 * both the query and the builder to refuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/stiffness_pattern.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

// Compressed columns: the rows of column c are rows[starts[c]] up to, but not including,
// rows[starts[c + 1]], so starts has one entry more than there are columns.
struct Pattern {
    std::vector<int> starts, rows;
};

// What the conversion makes of the assembled list: every entry in a free row
// and a free column, and a unit diagonal for each prescribed DOF.
Pattern converted(const TripletList& triplets, const std::vector<unsigned char>& mask, int n) {
    std::vector<std::set<int>> columns(static_cast<std::size_t>(n));
    for (const Triplet& t : triplets) {
        // The range checks come first because mask has just n entries and would otherwise be read
        // out of bounds.
        if (t.row < 0 || t.col < 0 || t.row >= n || t.col >= n || mask[t.row] || mask[t.col]) continue;
        // The set merges the repeated entries of elements sharing a node and keeps rows ascending,
        // the order the comparison needs.
        columns[static_cast<std::size_t>(t.col)].insert(t.row);
    }
    Pattern p;
    p.starts.push_back(0);
    for (int c = 0; c < n; ++c) {
        // With n = 3, DOF 1 held and entries (0,0), (2,0), (0,1), (2,2), the columns become {0,2},
        // {1}, {2}: starts 0,2,3,4 and rows 0,2,1,2. A free column without entries stays empty and
        // repeats its start.
        if (mask[c]) columns[static_cast<std::size_t>(c)] = {c};
        const std::set<int>& rows = columns[static_cast<std::size_t>(c)];
        p.rows.insert(p.rows.end(), rows.begin(), rows.end());
        p.starts.push_back(static_cast<int>(p.rows.size()));
    }
    return p;
}

std::vector<unsigned char> mask_of(const DofMap& map, const std::vector<std::pair<std::int32_t, int>>& held) {
    std::vector<unsigned char> mask(static_cast<std::size_t>(map.ndof), 0);
    // The DOF in each pair counts from 0, and a node missing from the map makes at() throw.
    for (const auto& [node, dof] : held)
        mask[static_cast<std::size_t>(map.node_index.at(node) * map.dofs_per_node + dof)] = 1;
    return mask;
}

// The pattern foreseen from the connectivity is the one the assembly and
// the conversion give, prescribed DOFs and DOFs of no element included.
TEST(StiffnessPattern, ForeseenIsTheAssembledOne) {
    const int nx = 6, ny = 3, nz = 2;
    using test::block_node;
    struct Case {
        std::string name;
        std::function<void(Model&)> edit;
        std::vector<std::pair<std::int32_t, int>> held;
    };
    std::vector<std::pair<std::int32_t, int>> end_face;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int d = 0; d < 3; ++d) end_face.push_back({block_node(0, j, k, nx, ny), d});
    std::vector<std::pair<std::int32_t, int>> end_face_and_one = end_face;
    // A single held DOF at the opposite corner leaves free DOFs around it, so its row must vanish
    // from columns that themselves stay.
    end_face_and_one.push_back({block_node(nx, ny, nz, nx, ny), 1});
    const Case cases[] = {
        {"free block", [](Model&) {}, {}},
        {"one end held, one far DOF prescribed", [](Model&) {}, end_face_and_one},
        {"a node no element holds", [](Model& m) { m.nodes[9000] = {-1.0, -1.0, -1.0}; }, end_face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = test::make_block(nx, ny, nz, 3.0, 1.0, 1.0);
        // The edit precedes the DOF map so that an added node is numbered too.
        c.edit(m);
        const DofMap map = build_dof_map(m);
        const std::vector<unsigned char> mask = mask_of(map, c.held);
        const AffineConstraints none;
        TripletList triplets;
        assemble_sparse_trips(KernelContext{}, m, map, none, triplets);
        const Pattern expected = converted(triplets, mask, map.ndof);
        Pattern foreseen;
        ASSERT_TRUE(foresee_stiffness_pattern(m, map, none, mask, foreseen.starts, foreseen.rows));
        EXPECT_EQ(foreseen.starts, expected.starts);
        EXPECT_EQ(foreseen.rows, expected.rows);
    }
}

TEST(StiffnessPattern, ModelsWithEntriesOfOtherKindsAreNotForeseen) {
    struct Case {
        std::string name;
        std::function<void(Model&, AffineConstraints&)> edit;
    };
    const Case cases[] = {
        {"a spring", [](Model& m, AffineConstraints&) {
             SpringDef s;
             s.node1 = 1;
             s.dof1 = 1;
             s.stiffness = 10.0;
             s.grounded = true;
             m.springs.push_back(s);
         }},
        {"a constraint", [](Model&, AffineConstraints& c) { c.add_entry(4, 7, 1.0); }},
        {"a shell", [](Model& m, AffineConstraints&) {
             Element shell;
             set_element_type(shell, "S4R");
             // In a layer of 3 x 3 nodes numbered along x first, these four go round one element
             // face.
             shell.nodes = {1, 2, 5, 4};
             m.elements[100] = shell;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m = test::make_block(2, 2, 2, 1.0, 1.0, 1.0);
        AffineConstraints constraints;
        c.edit(m, constraints);
        const DofMap map = build_dof_map(m);
        std::vector<int> starts, rows;
        EXPECT_FALSE(stiffness_pattern_foreseeable(m, constraints));
        // The mask holds no DOF, and a free block is foreseen in the test above, so the refusal
        // comes from the edit.
        EXPECT_FALSE(foresee_stiffness_pattern(m, map, constraints, std::vector<unsigned char>(map.ndof, 0), starts,
                                               rows));
    }
}

}  // namespace
}  // namespace quellarion
