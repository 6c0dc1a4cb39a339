#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "contact/laws/cohesive_law.hpp"
#include "contact/assembly/penalty_assembly.hpp"
#include "model/dof_map.hpp"
#include "contact/anchor_fixtures.hpp"

namespace quellarion {
namespace {

using namespace contact_test;

// Knn = 1e4 and tn0 = 10 put initiation at 1e-3; Gc = 0.01 puts failure at 2e-3.
CohesiveLawPoint bond() {
    CohesiveLawPoint p;
    p.normal = {0, 0, 1};
    p.t1 = {1, 0, 0};
    p.t2 = {0, 1, 0};
    p.knn = p.kss = p.ktt = 1e4;
    p.tn0 = p.ts0 = p.tt0 = 10.0;
    p.fracture_energy = 0.01;
    return p;
}

// The linear softening triangle: the traction at an opening reached for the first time.
double triangle(double d) { return d <= 1e-3 ? 1e4 * d : (d >= 2e-3 ? 0.0 : 10.0 * (2e-3 - d) / 1e-3); }

TEST(CohesiveLaw, TractionSeparationCases) {
    struct Case {
        const char* name;
        CohesiveDamage committed;
        std::array<double, 3> jump;
        double fracture_energy;
        std::array<double, 3> traction;
        double damage;
    };
    const std::vector<Case> cases = {
        {"below the strength", {}, {0, 0, 5e-4}, 0.01, {0, 0, 5.0}, 0.0},
        {"at initiation", {}, {0, 0, 1e-3}, 0.01, {0, 0, 10.0}, 0.0},
        {"softening", {}, {0, 0, 1.5e-3}, 0.01, {0, 0, triangle(1.5e-3)}, 2.0 / 3.0},
        {"past failure", {}, {0, 0, 3e-3}, 0.01, {0, 0, 0}, 1.0},
        {"failed, closing again", {3e-3, 1.0, 1.0}, {0, 0, 5e-4}, 0.01, {0, 0, 0}, 1.0},
        {"unloading keeps the damage", {1.5e-3, 2.0 / 3.0, 2.0 / 3.0}, {0, 0, 6e-4}, 0.01, {0, 0, 2.0}, 2.0 / 3.0},
        {"compressed after damage: shear only", {1.5e-3, 0.5, 0.5}, {2e-4, 0, -3e-3}, 0.01, {1.0, 0, 0}, 0.5},
        {"shear initiates too", {}, {1.5e-3, 0, 0}, 0.01, {triangle(1.5e-3), 0, 0}, 2.0 / 3.0},
        {"no fracture energy fails at once", {}, {0, 0, 1.2e-3}, 0.0, {0, 0, 0}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CohesiveLawPoint p = bond();
        p.committed = c.committed;
        p.fracture_energy = c.fracture_energy;
        CohesiveDamage next;
        const auto t = cohesive_traction(p, c.jump, &next);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], c.traction[i], 1e-9);
        EXPECT_NEAR(next.damage, c.damage, 1e-12);
        EXPECT_GE(next.max_separation, c.committed.max_separation);
    }
}

// Viscous regularisation with mu = dt = 1: a jump of the damage from 0 to 1
// acts as 0.5 in that increment; without it, at once.
TEST(CohesiveLaw, StabilisationHalvesASuddenJump) {
    CohesiveLawPoint p = bond();
    p.stabilization = true;
    p.viscosity = 1.0;
    p.time_increment = 1.0;
    CohesiveDamage next;
    const auto t = cohesive_traction(p, {0, 0, 3e-3}, &next);
    EXPECT_NEAR(next.damage, 1.0, 1e-12);
    EXPECT_NEAR(next.viscous_damage, 0.5, 1e-12);
    EXPECT_NEAR(t[2], 0.5 * 1e4 * 3e-3, 1e-9);
    // The next increment starts from 0.5: (1 x 0.5 + 1 x 1) / 2.
    p.committed = next;
    cohesive_traction(p, {0, 0, 3e-3}, &next);
    EXPECT_NEAR(next.viscous_damage, 0.75, 1e-12);
}

// Two unit blocks bonded face to face: the lower one's top is the master.
Model bonded_blocks(const std::string& type, double kss, double ktt, double mu, bool damage) {
    Model m;
    add_box(m, 1, 0, {0, 1}, {0, 1}, {0, 1});
    add_box(m, 2, 10, {0, 1}, {0, 1}, {1, 2});
    add_surface(m, "MASTER", {{1, 2}});
    add_surface(m, "SLAVE", {{2, 1}});
    SurfaceInteractionDef in;
    in.name = "INT";
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = 1e6;
    in.friction = mu;
    in.cohesive_given = true;
    in.cohesive_knn = 1e4;
    in.cohesive_kss = kss;
    in.cohesive_ktt = ktt;
    in.damage_initiation_given = damage;
    in.damage_normal_strength = in.damage_shear_strength = in.damage_second_shear_strength = 10.0;
    in.damage_evolution_given = damage;
    in.fracture_energy = 0.01;
    m.interactions["INT"] = in;
    m.contact_pairs.push_back(anchor_pair(type));
    return m;
}

struct Pull {
    std::vector<double> residual;
    std::map<std::pair<int, int>, double> tangent;
    ContactTrackingState next;
};

Pull evaluate(const Model& m, const DofMap& map, const std::vector<double>& u, const ContactTrackingState& committed) {
    Pull p;
    p.residual.assign(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList trips;
    std::vector<ActiveContactPoint> points;
    const PenaltyContactCall call{m, map, u, ContactStepTime{}, 50.0, 1.0, ContactSwitches{}};
    assemble_penalty_contact_tracked(call, points, p.residual, trips, committed, p.next);
    for (const Triplet& t : trips) p.tangent[{t.row, t.col}] += t.value;
    return p;
}

int dof(const DofMap& map, int node, int c) { return map.node_index.at(node) * map.dofs_per_node + c; }

std::vector<double> slave_moved(const Model& m, const DofMap& map, std::array<double, 3> by) {
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (int n = 11; n <= 18; ++n)
        for (int c = 0; c < 3; ++c) u[static_cast<std::size_t>(dof(map, n, c))] = by[c] * (1.0 + 0.02 * (n - 11) * (c == 2));
    (void)m;
    return u;
}

// The assembled tangent is the derivative of the negated cohesive forces, on
// the plain elastic bond (shear stiffnesses equal or not) and on the damaged
// one in softening.
TEST(CohesiveRoute, TangentMatchesCentralDifferencesOfTheForces) {
    struct Case {
        const char* name;
        double kss, ktt;
        bool damage;
        std::array<double, 3> at;
    };
    for (const Case& c : {Case{"elastic", 1e4, 1e4, false, {2e-4, -1e-4, 3e-4}},
                          Case{"elastic, shear stiffnesses differ", 2e4, 5e3, false, {2e-4, -1e-4, 3e-4}},
                          Case{"softening", 1e4, 1e4, true, {1e-4, 2e-4, 1.4e-3}}}) {
        SCOPED_TRACE(c.name);
        const Model m = bonded_blocks("SURFACE TO SURFACE", c.kss, c.ktt, 0.0, c.damage);
        const DofMap map = build_dof_map(m);
        ContactTrackingState committed;
        const std::vector<double> u = slave_moved(m, map, c.at);
        const Pull base = evaluate(m, map, u, committed);
        const double h = 1e-9;
        for (const int node : {11, 13, 5, 7})
            for (int col = 0; col < 3; ++col) {
                const int j = dof(map, node, col);
                std::vector<double> up = u, down = u;
                up[static_cast<std::size_t>(j)] += h;
                down[static_cast<std::size_t>(j)] -= h;
                const Pull plus = evaluate(m, map, up, committed);
                const Pull minus = evaluate(m, map, down, committed);
                for (int row = 0; row < map.ndof; ++row) {
                    const double fd = -(plus.residual[static_cast<std::size_t>(row)] -
                                        minus.residual[static_cast<std::size_t>(row)]) / (2 * h);
                    const auto it = base.tangent.find({row, j});
                    const double k = it == base.tangent.end() ? 0.0 : it->second;
                    EXPECT_NEAR(k, fd, 1e-5 * (1.0 + std::abs(fd))) << "row " << row << " col " << j;
                }
            }
    }
}

// Bonded blocks pulled apart step by step, each step from the damage the last
// one left: the force rises with Knn to tn0 A, softens to nothing at the final
// separation, and the work done is Gc A. Pushed back together the bond carries
// nothing; the contact law takes the compression.
TEST(CohesiveRoute, PulledToFailureTheWorkIsTheFractureEnergy) {
    for (const std::string type : {"SURFACE TO SURFACE", "NODE TO SURFACE"}) {
        SCOPED_TRACE(type);
        const Model m = bonded_blocks(type, 1e4, 1e4, 0.0, true);
        const DofMap map = build_dof_map(m);
        ContactTrackingState committed;
        const auto force = [&](const Pull& p) {
            double f = 0.0;
            for (int n = 11; n <= 14; ++n) f -= p.residual[static_cast<std::size_t>(dof(map, n, 2))];
            return f;
        };
        const int steps = 400;
        const double top = 2.5e-3;
        double work = 0.0, previous = 0.0, peak = 0.0;
        for (int k = 1; k <= steps; ++k) {
            const double d = top * k / steps;
            std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
            for (int n = 11; n <= 18; ++n) u[static_cast<std::size_t>(dof(map, n, 2))] = d;
            const Pull p = evaluate(m, map, u, committed);
            const double f = force(p);
            EXPECT_NEAR(f, triangle(d), 1e-8) << d;
            work += 0.5 * (f + previous) * top / steps;
            previous = f;
            peak = std::max(peak, f);
            committed = p.next;
        }
        EXPECT_NEAR(peak, 10.0, 1e-9);
        EXPECT_NEAR(work, 0.01, 1e-10);
        std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
        for (int n = 11; n <= 18; ++n) u[static_cast<std::size_t>(dof(map, n, 2))] = -1e-4;
        const Pull pressed = evaluate(m, map, u, committed);
        EXPECT_NEAR(force(pressed), -1e6 * 1e-4, 1e-6);
    }
}

// Friction of a bonded pair: none while the bond holds (its shear stiffness
// carries the shear), the pair's coefficient once the bond has failed.
TEST(CohesiveRoute, AFailedBondSlidesWithThePairFriction) {
    const Model m = bonded_blocks("SURFACE TO SURFACE", 1e4, 1e4, 0.4, true);
    const DofMap map = build_dof_map(m);
    std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (int n = 11; n <= 18; ++n) {
        u[static_cast<std::size_t>(dof(map, n, 2))] = -1e-4;
        u[static_cast<std::size_t>(dof(map, n, 0))] = 0.05;
    }
    ContactTrackingState failed;
    for (std::uint64_t k = 0; k < 4; ++k) failed.cohesive_damage[k] = {1.0, 1.0, 1.0};
    failed.displacement.assign(static_cast<std::size_t>(map.ndof), 0.0);
    const auto forces = [&](const ContactTrackingState& committed) {
        const Pull p = evaluate(m, map, u, committed);
        double fx = 0.0, fz = 0.0;
        for (int n = 11; n <= 14; ++n) {
            fx += p.residual[static_cast<std::size_t>(dof(map, n, 0))];
            fz += p.residual[static_cast<std::size_t>(dof(map, n, 2))];
        }
        return std::pair{fx, fz};
    };
    const auto [fx_failed, fz_failed] = forces(failed);
    EXPECT_NEAR(fz_failed, 100.0, 1e-6);
    EXPECT_NEAR(fx_failed, -0.4 * fz_failed, 1e-6);
    ContactTrackingState intact;
    intact.displacement = failed.displacement;
    const auto [fx_intact, fz_intact] = forces(intact);
    EXPECT_NEAR(fz_intact, 100.0, 1e-6);
    // The shear slide of 0.05 is far past initiation: the bond fails in this
    // very evaluation, but friction waits for the committed failure.
    EXPECT_NEAR(fx_intact, 0.0, 1e-6);
}

}  // namespace
}  // namespace quellarion
