// Every structural type name through the stiffness dispatcher and the force
// routine: what each route gives back, and the exact texts of its refusals.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/state_records.hpp"
#include "structural/structural_elements.hpp"
#include "structural_fixtures.hpp"

namespace quellarion {
namespace {

using structural_test::max_abs;
using structural_test::one_element;

// Takes the first n points of a unit square in the XY plane: the four corners in order, then the
// midsides. So n = 2 is a unit line along x, 3 a right triangle, 4 the square and 8 the square
// with its midside nodes. n must not exceed 8, since the range is cut from the list unchecked.
std::vector<std::array<double, 3>> nodes_for(const std::string& type, std::size_t n) {
    const std::vector<std::array<double, 3>> ring = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                     {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}};
    // The first three ring points turn a right angle at (1, 0, 0), so a three-node beam needs its
    // own points on one line, with the middle node second.
    if (type[0] == 'B' && n == 3) return {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};  // a straight three-node beam
    return {ring.begin(), ring.begin() + static_cast<long>(n)};
}

// The sizes and the maximum are filled in only after the kernel has returned, so they stay 0 when
// it throws.
struct Outcome {
    std::string error;  // empty when it returned
    std::size_t k_size = 0;
    std::size_t f_size = 0;
    double k_max = 0.0;
};

// Turns a refusal into text, so that one table row can state either a size or an exact message.
Outcome stiffness_of(const Model& m) {
    Outcome o;
    try {
        const auto K = structural_element_stiffness(KernelContext{}, m, 1, m.elements.at(1));
        o.k_size = K.size();
        o.k_max = max_abs(K);
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

Outcome force_of(const Model& m) {
    Outcome o;
    const Element& e = m.elements.at(1);
    // Six DOFs a node for names starting with B or S, three for the rest. SPRING2 also falls under
    // S and gets 12 zeros here, though its row expects a force of length 6.
    const std::size_t dpn = (e.type[0] == 'B' || e.type[0] == 'S') ? 6 : 3;
    const std::vector<double> u(dpn * e.nodes.size(), 0.0);
    ElementState old_state, new_state;
    std::vector<double> f, K;
    try {
        // With zero displacements and fresh element states, f and K go in empty, so the sizes
        // recorded below are the ones the routine gave them.
        structural_element_internal_force_and_tangent(KernelContext{}, m, 1, e, u, u, old_state, new_state, f, K, {}, {}, true);
        o.k_size = K.size();
        o.f_size = f.size();
        o.k_max = max_abs(K);
    } catch (const std::exception& e2) {
        o.error = e2.what();
    }
    return o;
}

TEST(StructuralDispatch, EveryTypeTakesItsRoute) {
    // k_size counts the entries of the flattened square matrix: S8R has 8 nodes of 6 DOFs, so
    // f_size is 48 and k_size 48 * 48 = 2304. A 0 beside an error text is not compared.
    struct Case {
        const char* type;
        std::size_t nodes;
        bool material;
        bool plastic;
        bool nlgeom;
        const char* stiffness_error;  // "" = returns
        std::size_t k_size;
        const char* force_error;
        std::size_t f_size;
    };
    // The two routes may differ for one model. Without a material, trusses, beams and shells are
    // refused by the stiffness but still return a force, while M3D4 is refused by both. B32 with
    // plasticity or NLGEOM is refused by the force routine only. C3D8 and SPRING2 get an empty
    // stiffness without an error.
    const Case cases[] = {
        {"M3D4", 4, true, false, false, "", 144, "", 12},
        {"M3D3", 3, true, false, false, "", 81, "", 9},
        {"M3D4", 4, false, false, false, "膜单元无材料", 0, "膜单元无材料", 0},
        {"M3D4", 5, true, false, false, "膜单元节点数非法", 0, "膜单元节点数非法", 0},
        {"T3D2", 2, true, false, false, "", 36, "", 6},
        {"T2D2", 2, true, false, false, "", 36, "", 6},
        {"T3D2", 2, false, false, false, "桁架单元无材料", 0, "", 6},
        {"B31", 2, true, false, false, "", 144, "", 12},
        {"B33", 2, true, false, false, "", 144, "", 12},
        {"B21", 2, true, false, false, "", 144, "", 12},
        {"B23", 2, true, false, false, "", 144, "", 12},
        {"B31OS", 2, true, false, false, "", 144, "", 12},
        {"B31", 2, false, false, false, "梁单元无材料", 0, "", 12},
        {"B32", 3, true, false, false, "", 324, "", 18},
        {"B32OS", 3, true, false, false, "", 324, "", 18},
        {"B32", 3, true, true, false, "", 324, "B32 弹塑性未实现", 0},
        {"B32", 3, true, false, true, "", 324, "B32 NLGEOM 未实现", 0},
        {"B32", 3, false, false, false, "梁单元无材料", 0, "", 18},
        {"S4", 4, true, false, false, "", 576, "", 24},
        {"S4", 4, true, false, true, "", 576, "", 24},
        {"S4", 4, true, true, false, "", 576, "", 24},
        {"S4R", 4, true, false, false, "", 576, "", 24},
        {"S3", 3, true, false, false, "", 324, "", 18},
        {"S3R", 3, true, false, false, "", 324, "", 18},
        {"S8R", 8, true, false, false, "", 2304, "", 48},
        {"S8R5", 8, true, false, false, "", 2304, "", 48},
        // A two-node SAX2 is the reader's SAX1, refused there; the kernel keeps 18 x 18.
        {"SAX2", 2, true, false, false, "", 324, "", 12},
        {"SAXA12", 2, true, false, false, "not implemented: stored-matrix axisymmetric shell (SAXA12)", 0,
         "not implemented: stored-matrix axisymmetric shell (SAXA12)", 0},
        {"S4", 4, false, false, false, "壳单元无材料", 0, "", 24},
        {"C3D8", 8, true, false, false, "", 0, "", 24},
        {"SPRING2", 2, true, false, false, "", 0, "", 6},
    };
    for (const Case& c : cases) {
        // Several types have more than one row, so the trace adds the node count and flags to tell
        // which one failed.
        SCOPED_TRACE(std::string(c.type) + " nodes " + std::to_string(c.nodes) + (c.material ? "" : " no material") +
                     (c.plastic ? " plastic" : "") + (c.nlgeom ? " nlgeom" : ""));
        Model m = one_element(c.type, nodes_for(c.type, c.nodes), 1000.0, 0.3, c.material);
        // Must follow one_element, which creates the material "M" that this changes. The single
        // point means yield at 10 with no hardening data.
        if (c.plastic) structural_test::make_plastic(m, {{10.0, 0.0, 0.0}});
        m.nlgeom = c.nlgeom;
        const Outcome s = stiffness_of(m);
        EXPECT_EQ(s.error, c.stiffness_error);
        if (s.error.empty()) {
            EXPECT_EQ(s.k_size, c.k_size);
        }
        const Outcome f = force_of(m);
        EXPECT_EQ(f.error, c.force_error);
        if (f.error.empty()) {
            EXPECT_EQ(f.f_size, c.f_size);
            // A linear route hands back its stiffness as the tangent; a missing
            // material gives a zero one.
            if (c.material && s.error.empty()) {
                // Compares lengths only, not entries. It covers the plastic and NLGEOM S4 rows
                // too, and SAX2, whose tangent has 324 entries beside a force of 12.
                EXPECT_EQ(f.k_size, s.k_size);
            }
            if (!c.material) {
                // max_abs gives 0 for an empty vector as well, so this holds for a tangent of
                // zeros and for one without entries.
                EXPECT_EQ(f.k_max, 0.0);
            }
        }
    }
}

}  // namespace
}  // namespace quellarion
