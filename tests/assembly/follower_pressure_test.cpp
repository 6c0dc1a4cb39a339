/*
 * Tests pressure loads that turn with the deforming face, and the load stiffness that goes with
 * them. Each test builds a small model, switches on nlgeom, and calls follow, which collects the
 * force vector, the stiffness triplets and the added flag for one pressure record at a given
 * displacement. The results are held against the reference-geometry load, central differences of
 * the force, rigid motions and a flipped shell side. The remaining tests cover collapsed faces,
 * which must throw, and records that must not be treated as followers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/face_pressure.hpp"
#include "assembly/follower_pressure.hpp"
#include "load_elements.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using test::one_element;
using V3 = std::array<double, 3>;

// The record always refers to element 1, the id the models here use. Side matters for shell and
// membrane faces, where +1 pushes against the right-hand normal and -1 along it.
FacePressure pressure(std::int32_t face, double p, std::int32_t side = 1) {
    FacePressure r;
    r.element = 1;
    r.face = face;
    r.magnitude = p;
    r.side = side;
    return r;
}

// The output of a single call. The triplets in k may repeat a row and column, and such entries
// have to be summed; added stays false when the record is not handled as a follower.
struct Follower {
    std::vector<double> f;
    TripletList k;
    bool added = false;
};

// Starts from a zero force and no triplets, so the result is this record's contribution alone. An
// exception from a collapsed face passes through to the caller.
Follower follow(const Model& m, const DofMap& map, const FacePressure& p, const std::vector<double>& u) {
    Follower out;
    out.f.assign(static_cast<std::size_t>(map.ndof), 0.0);
    add_follower_face_pressure_load(out.f, out.k, out.added, m, map, p, u);
    return out;
}

// A smooth, non-trivial displacement of every node.
std::vector<double> wobble(const Model& m, const DofMap& map, double s) {
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (const auto& [id, x] : m.nodes) {
        // The phase depends on the node id, so nodes that share a coordinate still move
        // differently and the face is truly distorted. No component exceeds s in size.
        const double a = 0.1 * id;
        u[static_cast<std::size_t>(gdof(map, id, 1))] = s * std::sin(1.3 * x[1] + a);
        u[static_cast<std::size_t>(gdof(map, id, 2))] = s * std::cos(0.7 * x[2] - a);
        u[static_cast<std::size_t>(gdof(map, id, 3))] = s * std::sin(0.9 * x[0] + 2 * a);
    }
    return u;
}

struct FaceCase {
    const char* type;
    std::int32_t face;
};
// Mixes triangular and quadrilateral faces, linear and quadratic. Both the rest test and the
// stiffness test run over this list.
const FaceCase kFaces[] = {{"C3D8", 1},   {"C3D8R", 4}, {"C3D4", 3},  {"C3D6", 4},  {"C3D10", 3},
                           {"C3D10M", 1}, {"C3D20", 4}, {"C3D20R", 1}, {"C3D15", 1}};

// Without motion the follower load is the reference-geometry load, quadratic
// faces included.
TEST(FollowerPressure, AtRestEqualsTheReferenceLoad) {
    for (const FaceCase& c : kFaces) {
        SCOPED_TRACE(std::string(c.type) + " face " + std::to_string(c.face));
        Model m = one_element(c.type);
        // Must be set before the record is queried, since a pressure in a linear step is no
        // follower.
        m.nlgeom = true;
        const DofMap map = build_dof_map(m);
        const FacePressure p = pressure(c.face, 1.7);
        EXPECT_TRUE(is_follower_pressure(m, p));
        const Follower fl = follow(m, map, p, std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));
        EXPECT_TRUE(fl.added);
        std::vector<double> ref(fl.f.size(), 0.0);
        add_face_pressure_load(ref, m, map, p);
        for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(fl.f[i], ref[i], 1e-12) << i;
    }
}

// The load stiffness is the derivative of the follower force: each column
// against central differences of the force, at a deformed state, with and
// without nodal axes.
TEST(FollowerPressure, LoadStiffnessMatchesCentralDifferencesOfTheForce) {
    for (const bool transformed : {false, true}) {
        for (const FaceCase& c : kFaces) {
            SCOPED_TRACE(std::string(c.type) + " face " + std::to_string(c.face) + (transformed ? " transformed" : ""));
            Model m = one_element(c.type);
            m.nlgeom = true;
            if (transformed) {
                m.nsets["T"] = {1, 2, 3};
                // The axes are orthogonal unit vectors, turned about z by some 53 degrees. Only
                // nodes 1 to 3 get them, so the stiffness can couple nodes with turned axes to
                // nodes without.
                m.transforms.push_back(TransformDef{"T", "R", {0.6, 0.8, 0}, {-0.8, 0.6, 0}});
            }
            const DofMap map = build_dof_map(m);
            const FacePressure p = pressure(c.face, 2.5);
            const std::vector<double> u = wobble(m, map, 0.05);
            const Follower at = follow(m, map, p, u);
            const std::size_t n = at.f.size();
            std::map<std::pair<int, int>, double> K;
            // Sums repeated entries as a sparse assembly would. A pair absent from the map counts
            // as zero below, so the differences must vanish there too.
            for (const Triplet& t : at.k) K[{t.row, t.col}] += t.value;
            // Small enough that the truncation error, of order h squared, is negligible, yet large
            // enough that rounding in the force, divided by 2h, stays well under the tolerance.
            const double h = 1e-6;
            double scale = 0.0;
            // The largest force entry sets the tolerance: a scale of 4 allows an error of 5e-6.
            for (double v : at.f) scale = std::max(scale, std::abs(v));
            for (std::size_t j = 0; j < n; ++j) {
                std::vector<double> up = u, um = u;
                up[j] += h;
                um[j] -= h;
                const Follower a = follow(m, map, p, up), b = follow(m, map, p, um);
                for (std::size_t i = 0; i < n; ++i) {
                    // Row i of column j is the change of force i per unit of DOF j, so the
                    // stiffness is expected with the sign of the force's own derivative.
                    const double fd = (a.f[i] - b.f[i]) / (2 * h);
                    const auto it = K.find({static_cast<int>(i), static_cast<int>(j)});
                    const double k = it == K.end() ? 0.0 : it->second;
                    EXPECT_NEAR(k, fd, 1e-6 * (1 + scale)) << "row " << i << " col " << j;
                }
            }
        }
    }
}

TEST(FollowerPressure, RigidMotionsCarryTheLoadAlong) {
    Model m = one_element("C3D8");
    for (auto& [id, x] : m.nodes) x = {x[0] / test::kA, x[1] / test::kB, x[2] / test::kC};
    m.nlgeom = true;
    const DofMap map = build_dof_map(m);
    // Both vectors hold new position minus old. Under the turn, a point at y = 1, z = 0 goes to y
    // = 0, z = 1, so its displacement is -1 in y and 1 in z.
    std::vector<double> shift(24, 0.0), turn(24, 0.0);
    for (const auto& [id, x] : m.nodes) {
        for (int c = 1; c <= 3; ++c) shift[static_cast<std::size_t>(gdof(map, id, c))] = 0.3 * c;
        // 90 degrees about x: (x, y, z) -> (x, -z, y).
        turn[static_cast<std::size_t>(gdof(map, id, 2))] = -x[2] - x[1];
        turn[static_cast<std::size_t>(gdof(map, id, 3))] = x[1] - x[2];
    }
    const Follower moved = follow(m, map, pressure(1, 1.0), shift);
    const Follower turned = follow(m, map, pressure(1, 1.0), turn);
    // Indexing by 3n relies on nodes 1 to 4 forming face 1 and coming first in the map, with three
    // DOFs each. Unit pressure on unit area leaves a quarter for each.
    for (int n = 0; n < 4; ++n) {
        EXPECT_NEAR(moved.f[static_cast<std::size_t>(3 * n + 2)], 0.25, 1e-14);
        EXPECT_NEAR(turned.f[static_cast<std::size_t>(3 * n + 1)], -0.25, 1e-14);  // +z turned onto -y
        EXPECT_NEAR(turned.f[static_cast<std::size_t>(3 * n + 2)], 0.0, 1e-14);
    }
}

TEST(FollowerPressure, CollapsedFacesAreRefusedByName) {
    for (const FaceCase& c : {FaceCase{"C3D8", 1}, FaceCase{"C3D4", 1}, FaceCase{"C3D20", 1}, FaceCase{"C3D10", 1}}) {
        SCOPED_TRACE(c.type);
        Model m = one_element(c.type);
        m.nlgeom = true;
        for (auto& [id, x] : m.nodes) x[1] = 0.0;  // every face flattened onto a line or the x-z plane
        // With x and y both zero all nodes lie on the z axis and no face has area. Clearing y
        // alone would leave faces in the x-z plane intact.
        for (auto& [id, x] : m.nodes) x[0] = 0.0;
        const DofMap map = build_dof_map(m);
        // The text says that the current area of the quadrilateral or triangular face of element 1
        // is too small. Wrapping in std::string compares characters, where two plain char pointers
        // would compare addresses.
        const std::string quad = c.type == std::string("C3D8") || c.type == std::string("C3D20")
                                     ? "跟随面压四边形单元 1 当前构形面积过小"
                                     : "跟随面压三角形单元 1 当前构形面积过小";
        try {
            follow(m, map, pressure(c.face, 1.0), std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), quad);
        }
    }
}

// Shell faces: the side flips both the load and its stiffness.
TEST(FollowerPressure, ShellSideFlipsLoadAndStiffness) {
    Model m = one_element("C3D8");
    m.elements[1].type = "S4";
    // Keeps the first four nodes, those of the solid's face 1, as the shell; the other nodes stay
    // in the model without an element.
    m.elements[1].nodes.resize(4);
    m.nlgeom = true;
    const DofMap map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = 0.01 * std::sin(1.0 + static_cast<double>(i));
    const Follower a = follow(m, map, pressure(1, 1.0, 1), u), b = follow(m, map, pressure(1, 1.0, -1), u);
    ASSERT_TRUE(a.added);
    // The triplets are compared by position below, so both sides must produce equally many, in the
    // same order.
    ASSERT_EQ(a.k.size(), b.k.size());
    for (std::size_t i = 0; i < a.f.size(); ++i) EXPECT_DOUBLE_EQ(a.f[i], -b.f[i]);
    for (std::size_t i = 0; i < a.k.size(); ++i) EXPECT_DOUBLE_EQ(a.k[i].value, -b.k[i].value);
}

// Shell and membrane faces: at rest the follower load is the reference load
// with its side rule; turned rigidly by 90 degrees about x the load stays
// normal to the turned face, the same size.
TEST(FollowerPressure, ShellAndMembraneFacesKeepTheirLoadNormalToTheFace) {
    for (const char* type : {"S4", "S4R", "S3", "M3D4", "M3D3"}) {
        for (int side : {1, -1}) {
            SCOPED_TRACE(std::string(type) + " side " + std::to_string(side));
            Model m;
            const bool tri = type == std::string("S3") || type == std::string("M3D3");
            m.nodes[1] = {0, 0, 0};
            m.nodes[2] = {2, 0, 0};
            m.nodes[3] = tri ? V3{0, 3, 0} : V3{2, 3, 0};
            if (!tri) m.nodes[4] = {0, 3, 0};
            m.elements[1].type = type;
            m.elements[1].nodes = tri ? std::vector<std::int32_t>{1, 2, 3} : std::vector<std::int32_t>{1, 2, 3, 4};
            m.nlgeom = true;
            const DofMap map = build_dof_map(m);
            const FacePressure p = pressure(1, 1.5, side);
            std::vector<double> reference(static_cast<std::size_t>(map.ndof), 0.0);
            add_face_pressure_load(reference, m, map, p);
            const Follower rest = follow(m, map, p, std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));
            ASSERT_TRUE(rest.added);
            for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_NEAR(rest.f[i], reference[i], 1e-13);
            std::vector<double> turn(static_cast<std::size_t>(map.ndof), 0.0);
            for (const auto& [id, x] : m.nodes) {
                // Only translations are set: node 3 of the quadrilateral goes from (2, 3, 0) to
                // (2, 0, 3). Any rotation DOFs stay zero, so the load direction has to come from
                // the node positions.
                turn[static_cast<std::size_t>(gdof(map, id, 2))] = -x[2] - x[1];
                turn[static_cast<std::size_t>(gdof(map, id, 3))] = x[1] - x[2];
            }
            const Follower turned = follow(m, map, p, turn);
            for (const auto& [id, x] : m.nodes) {
                // (0, 0, f_z) at rest turns into (0, -f_z, 0).
                const double fz = reference[static_cast<std::size_t>(gdof(map, id, 3))];
                // A zero load would satisfy the checks below whatever the direction. For S4 with
                // side +1, fz is -1.5 * 6 / 4 = -2.25, which turns into +2.25 along y.
                EXPECT_NE(fz, 0.0);
                EXPECT_NEAR(turned.f[static_cast<std::size_t>(gdof(map, id, 1))], 0.0, 1e-13);
                EXPECT_NEAR(turned.f[static_cast<std::size_t>(gdof(map, id, 2))], -fz, 1e-13);
                EXPECT_NEAR(turned.f[static_cast<std::size_t>(gdof(map, id, 3))], 0.0, 1e-13);
            }
        }
    }
}

// Tractions, plane edges and linear steps are no follower loads.
TEST(FollowerPressure, OnlyPressuresOnSolidShellAndMembraneFacesFollow) {
    for (const char* type : {"CPS8", "CPE4", "CAX4", "CPS6"}) {
        Model m = one_element(type);
        m.nlgeom = true;
        const DofMap map = build_dof_map(m);
        EXPECT_FALSE(is_follower_pressure(m, pressure(1, 1.0))) << type;
        // Calls the load function without asking the predicate first: it has to decline such a
        // record itself and leave added false.
        const Follower fl = follow(m, map, pressure(1, 1.0), std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));
        EXPECT_FALSE(fl.added) << type;
    }
    Model m = one_element("C3D8");
    // With nlgeom on and a solid face, the traction flag is the only reason left for the refusal;
    // the last check then turns nlgeom off for a plain pressure.
    m.nlgeom = true;
    FacePressure t = pressure(1, 1.0);
    t.traction = true;
    EXPECT_FALSE(is_follower_pressure(m, t));
    m.nlgeom = false;
    EXPECT_FALSE(is_follower_pressure(m, pressure(1, 1.0)));
}

}  // namespace
}  // namespace quellarion
