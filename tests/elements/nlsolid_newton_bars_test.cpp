// Linear-hardening bars through the Newton assembly with a small test-only
// Newton driver and a dense solve: each continuum family reaches
// sigma_y + H ep on loading and unloads with slope E.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "fixtures/nlsolid_support.hpp"

namespace quellarion {
namespace {

using namespace nlsolid_test;

// Unit cube (or unit square) meshed with one family of elements.
Model bar_model(const std::string& type) {
    // Builds the nodes, the connectivity of the chosen family, and one set ALL tied to the
    // hardening material. Plane types get a single layer of four nodes; the others get two layers.
    Model m;
    const bool plane = type.rfind("CP", 0) == 0;
    const int nz = plane ? 0 : 1;
    // Corner numbers run from 1 to 8 with x fastest: (1, 0, 1) becomes 1 + 1 + 0 + 4 = 6.
    auto id = [](int i, int j, int k) { return 1 + i + 2 * j + 4 * k; };
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= 1; ++i) m.nodes[id(i, j, k)] = {double(i), double(j), double(k)};
    std::vector<std::vector<std::int32_t>> conn;
    if (plane) {
        conn.push_back({id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0)});
    } else if (type.rfind("C3D8", 0) == 0) {
        conn.push_back({id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0), id(0, 0, 1), id(1, 0, 1),
                        id(1, 1, 1), id(0, 1, 1)});
    } else {
        // Six tetrahedra around the main diagonal; corner c has bits x=1, y=2, z=4.
        const int tets[6][4] = {{0, 1, 3, 7}, {0, 5, 1, 7}, {0, 3, 2, 7},
                                {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 6, 4, 7}};
        // Reads the bits of c as coordinates: c = 5 has bits x and z set, giving corner (1, 0, 1)
        // and node 6.
        auto corner = [&](int c) { return id(c & 1, (c >> 1) & 1, (c >> 2) & 1); };
        // Neighbouring tetrahedra must share the node in the middle of a common edge; separate
        // nodes would let the mesh open there.
        std::map<std::pair<int, int>, std::int32_t> mids;
        // Mid-edge numbers start at 100, clear of the corner numbers 1 to 8.
        std::int32_t next = 100;
        for (const auto& t : tets) {
            std::vector<std::int32_t> e;
            for (int c : t) e.push_back(corner(c));
            if (type == "C3D10") {
                // The order of the edges fixes the places 5 to 10 in the connectivity and is the
                // same as in element_coords for C3D10.
                const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
                for (const auto& ed : edges) {
                    const std::int32_t a = e[ed[0]], b = e[ed[1]];
                    // Sorting the two ends makes edge (a, b) and edge (b, a) find the same entry.
                    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
                    auto it = mids.find(key);
                    if (it == mids.end()) {
                        const auto& pa = m.nodes.at(a);
                        const auto& pb = m.nodes.at(b);
                        m.nodes[next] = {0.5 * (pa[0] + pb[0]), 0.5 * (pa[1] + pb[1]), 0.5 * (pa[2] + pb[2])};
                        it = mids.emplace(key, next++).first;
                    }
                    e.push_back(it->second);
                }
            }
            conn.push_back(e);
        }
    }
    std::vector<std::int32_t> all;
    for (std::size_t i = 0; i < conn.size(); ++i) {
        Element e;
        e.type = type;
        e.nodes = conn[i];
        m.elements[static_cast<std::int32_t>(i + 1)] = e;
        all.push_back(static_cast<std::int32_t>(i + 1));
    }
    m.elsets["ALL"] = all;
    m.materials["STEEL"] = plastic_material();
    m.section_materials["ALL"] = "STEEL";
    return m;
}

// Holds one bar between load steps: displacements, end position and the last converged state.
// step_to moves the end and advances them together. The model must stay declared before map,
// because map is built from it during construction.
struct BarRun {
    Model model;
    DofMap map;
    AffineConstraints constraints;
    std::map<int, double> prescribed_unit;  // dof -> displacement per unit end motion
    std::set<int> fixed;
    std::vector<int> loaded;                 // x dofs of the end x = 1
    std::vector<double> u;
    double end = 0.0;  // the end displacement reached
    PlasticState committed;

    explicit BarRun(const std::string& type) : model(bar_model(type)), map(build_dof_map(model)) {
        constraints.close();
        u.assign(static_cast<std::size_t>(map.ndof), 0.0);
        const bool plane = type.rfind("CP", 0) == 0;
        for (const auto& [nid, x] : model.nodes) {
            const int base = map.node_index.at(nid) * map.dofs_per_node;
            // The face x = 0 is held in x only, so the bar is free to contract sideways and the
            // stress stays uniaxial.
            if (x[0] == 0.0) fixed.insert(base);
            if (x[0] == 1.0) {
                prescribed_unit[base] = 1.0;
                loaded.push_back(base);
            }
            // Holding the origin in y and z, and the next node in z, removes the remaining rigid
            // motions: two translations and the turn about x. Without this the matrix of the free
            // dofs would be singular.
            if (x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0) fixed.insert({base + 1, base + 2});
            if (x[0] == 0.0 && x[1] == 1.0 && x[2] == 0.0) fixed.insert(base + 2);
            if (plane) fixed.insert(base + 2);
        }
    }

    // Moves the end to x displacement d in one increment; the stress of the bar.
    double step_to(double d) {
        // Kept through all iterations, because the assembly needs the start of the increment
        // beside the current u.
        const std::vector<double> u_start = u;
        // A uniform-stretch predictor for the nodes inside the bar.
        const double dd = d - end;
        end = d;
        for (const auto& [nid, x] : model.nodes) u[map.node_index.at(nid) * map.dofs_per_node] += dd * x[0];
        // Sets the moved end to its exact value, so that rounding from the summed predictors
        // cannot build up over the steps.
        for (const auto& [dof, f] : prescribed_unit) u[dof] = f * d;
        for (int dof : fixed) u[dof] = 0.0;
        std::vector<int> free;
        for (int i = 0; i < map.ndof; ++i)
            if (!fixed.count(i) && !prescribed_unit.count(i)) free.push_back(i);
        // Iterations write to trial and restart from committed, so plastic strain from an
        // unconverged guess is not carried forward.
        PlasticState trial;
        std::vector<double> f;
        TripletList K;
        for (int it = 0; it < 30; ++it) {
            assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, constraints, u_start, u, committed,
                                                      trial, f, K, 1.0, 1.0, true, model.nlgeom);
            // No outside load acts on the free dofs, so the residual is simply minus the internal
            // force.
            Eigen::VectorXd r(free.size());
            for (std::size_t i = 0; i < free.size(); ++i) r(i) = -f[free[i]];
            // Leaving before the solve keeps f and trial consistent with the u that passed the
            // test.
            if (r.norm() < 1e-9 * kYield) break;
            // Maps a global dof to its row in the reduced system; -1 marks fixed and prescribed
            // dofs, whose triplets are skipped.
            std::vector<int> pos(static_cast<std::size_t>(map.ndof), -1);
            for (std::size_t i = 0; i < free.size(); ++i) pos[free[i]] = static_cast<int>(i);
            Eigen::MatrixXd Kff = Eigen::MatrixXd::Zero(free.size(), free.size());
            // Several elements may give a triplet for the same place, so the values are added.
            for (const Triplet& t : K)
                if (pos[t.row] >= 0 && pos[t.col] >= 0) Kff(pos[t.row], pos[t.col]) += t.value;
            const Eigen::VectorXd du = Kff.fullPivLu().solve(r);
            for (std::size_t i = 0; i < free.size(); ++i) u[free[i]] += du(i);
            // Reached on pass 29 only if the residual was still too large at the last allowed
            // assembly.
            EXPECT_LT(it, 29) << "Newton did not converge";
        }
        committed = trial;
        double reaction = 0.0;
        for (int dof : loaded) reaction += f[dof];
        return reaction;  // unit cross-section
    }
};

// Solves sigma = kYield + kH * ep with ep = strain - sigma / kE for sigma. A strain of 0.006 gives
// (250 + 12) / 1.01 = 259.406.
double hardening_stress(double strain) { return (kYield + kH * strain) / (1.0 + kH / kE); }

TEST(NewtonBars, LinearHardeningLoadAndElasticUnload) {
    for (const char* type : {"C3D8", "C3D8R", "C3D8I", "C3D4", "C3D10", "CPS4"}) {
        BarRun bar(type);
        double s = 0.0;
        const double peak = 0.006;
        // Six steps of 0.001: the first ends at stress 200, still elastic, and the second passes
        // yield.
        for (int k = 1; k <= 6; ++k) s = bar.step_to(peak * k / 6.0);
        EXPECT_NEAR(s, hardening_stress(peak), 1e-6 * kYield) << type;
        double peeq = 0.0;
        for (const auto& [eid, st] : bar.committed.elements)
            for (const GaussPointState& p : st.point_states) peeq = std::max(peeq, p.peeq);
        // The plastic strain is the total less the elastic part: 0.006 - 259.406 / 200000 =
        // 0.004703.
        EXPECT_NEAR(peeq, peak - s / kE, 1e-8) << type;
        // Going back by 0.001 lowers the stress by 200 to about 59.4, still in tension, so no
        // reverse yielding disturbs the slope.
        const double back = bar.step_to(peak - 0.001);
        EXPECT_NEAR(s - back, kE * 0.001, 1e-6 * kYield) << type << ": unloading slope";
    }
}

}  // namespace
}  // namespace quellarion
