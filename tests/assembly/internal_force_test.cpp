#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/internal_force.hpp"
#include "assembly/triplet_assembly.hpp"
#include "fixtures/block_model.hpp"
#include "model/dof_map.hpp"
#include "model/model_queries.hpp"
#include "model/state_records.hpp"
#include "structural/spring_continuation.hpp"

namespace quellarion {
namespace {

using test::block_node;
using test::make_block;

std::vector<double> densify(const TripletList& trips, int n) {
    std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
    for (const Triplet& t : trips) {
        EXPECT_GE(t.row, 0);
        EXPECT_LT(t.row, n);
        EXPECT_GE(t.col, 0);
        EXPECT_LT(t.col, n);
        K[static_cast<std::size_t>(t.row) * n + t.col] += t.value;
    }
    return K;
}

double max_abs(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s = std::max(s, std::abs(x));
    return s;
}

std::vector<double> times(const std::vector<double>& K, const std::vector<double>& u) {
    const std::size_t n = u.size();
    std::vector<double> f(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) f[i] += K[i * n + j] * u[j];
    return f;
}

double diagonal_spring(const Model& m) {
    return 1e-8 * typical_modulus(m) * std::max(1e-6, typical_length(m));
}

// A distorted block whose nodes 1 and 2 carry their own axes and whose node 7
// follows node 8 in x through an equation.
Model constrained_block() {
    Model m = make_block(3, 2, 2, 3.0, 2.0, 2.0);
    for (auto& [id, xyz] : m.nodes) {
        xyz[0] += 0.08 * std::sin(1.3 * id);
        xyz[1] += 0.06 * std::cos(0.7 * id);
        xyz[2] += 0.05 * std::sin(2.1 * id + 0.4);
    }
    m.nsets["SKEW"] = {1, 2};
    m.transforms.push_back(TransformDef{"SKEW", "R", {1.0, 1.0, 0.0}, {-1.0, 1.0, 1.0}});
    EquationDef eq;
    eq.terms = {{7, 1, 1.0}, {8, 1, -1.0}};
    m.equations.push_back(eq);
    return m;
}

AffineConstraints constraints_of(const Model& m, const DofMap& map) {
    AffineConstraints c;
    populate_affine_constraints(KernelContext{}, c, m, map, nullptr);
    c.close();
    return c;
}

std::vector<double> some_displacement(int ndof) {
    std::vector<double> u(static_cast<std::size_t>(ndof));
    for (int i = 0; i < ndof; ++i) u[static_cast<std::size_t>(i)] = 1e-3 * std::sin(0.37 * i + 0.2);
    return u;
}

struct Assembled {
    std::vector<double> f;
    TripletList K;
    PlasticState trial;
};

// The continuation state assemble() runs with: the element marker in it must
// be cleared after every assembly, however it ends.
SpringContinuationState& continuation() {
    static SpringContinuationState state;
    return state;
}

Assembled assemble(const Model& m, const DofMap& map, const AffineConstraints& c,
                   const std::vector<double>& u, bool with_tangent = true, double lambda = 1.0,
                   double d_lambda = 1.0, bool nlgeom = false, KernelContext ctx = {}) {
    Assembled a;
    const std::vector<double> u0(u.size(), 0.0);
    PlasticState committed;
    ctx.spring_continuation = &continuation();
    assemble_internal_force_and_tangent_trips(ctx, m, map, c, u0, u, committed, a.trial, a.f, a.K,
                                              lambda, d_lambda, with_tangent, nlgeom);
    return a;
}

// Two assemblies alike bit for bit: the force, the triplets in their order
// and every trial state.
void expect_same_bits(const Assembled& a, const Assembled& b) {
    EXPECT_EQ(b.f, a.f);
    ASSERT_EQ(b.K.size(), a.K.size());
    for (std::size_t i = 0; i < a.K.size(); ++i) {
        const Triplet& x = a.K[i];
        const Triplet& y = b.K[i];
        ASSERT_TRUE(x.row == y.row && x.col == y.col && x.value == y.value) << "triplet " << i;
    }
    ASSERT_EQ(b.trial.elements.size(), a.trial.elements.size());
    for (const auto& [eid, es] : a.trial.elements) {
        const auto it = b.trial.elements.find(eid);
        ASSERT_NE(it, b.trial.elements.end()) << eid;
        const ElementState& other = it->second;
        ASSERT_EQ(other.point_states.size(), es.point_states.size()) << eid;
        for (std::size_t p = 0; p < es.point_states.size(); ++p) {
            const GaussPointState& x = es.point_states[p];
            const GaussPointState& y = other.point_states[p];
            EXPECT_EQ(y.stress, x.stress) << eid;
            EXPECT_EQ(y.strain, x.strain) << eid;
            EXPECT_EQ(y.plastic_strain, x.plastic_strain) << eid;
            EXPECT_EQ(y.back_stress, x.back_stress) << eid;
            EXPECT_EQ(y.peeq, x.peeq) << eid;
            EXPECT_EQ(y.deformation_gradient, x.deformation_gradient) << eid;
        }
        EXPECT_EQ(other.extra_values, es.extra_values) << eid;
        EXPECT_EQ(other.enhanced_modes, es.enhanced_modes) << eid;
        EXPECT_EQ(other.hybrid_pressure, es.hybrid_pressure) << eid;
    }
}

TEST(InternalForce, ElasticBlockIsTheLinearSystem) {
    const Model m = constrained_block();
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = constraints_of(m, map);
    ASSERT_FALSE(c.empty());
    const std::vector<double> u = some_displacement(map.ndof);
    const Assembled a = assemble(m, map, c, u);

    // Tangent: the linear road's constrained matrix, plus the small spring on
    // every diagonal (both put 1.0 on the slave diagonals).
    TripletList linear;
    assemble_sparse_trips(KernelContext{}, m, map, c, linear);
    const std::vector<double> KL = densify(linear, map.ndof);
    std::vector<double> KN = densify(a.K, map.ndof);
    const double e = diagonal_spring(m);
    for (int j = 0; j < map.ndof; ++j) KN[static_cast<std::size_t>(j) * map.ndof + j] -= e;
    const double scale = max_abs(KL);
    double diff = 0.0;
    for (std::size_t i = 0; i < KL.size(); ++i) diff = std::max(diff, std::abs(KN[i] - KL[i]));
    EXPECT_LT(diff, 1e-12 * scale);

    // Force: K u of the unconstrained (transformed) element matrices, u in the
    // nodes' own axes.
    TripletList free_trips;
    assemble_sparse_trips(KernelContext{}, m, map, AffineConstraints{}, free_trips);
    const std::vector<double> f = times(densify(free_trips, map.ndof), u);
    ASSERT_EQ(a.f.size(), f.size());
    double fdiff = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) fdiff = std::max(fdiff, std::abs(a.f[i] - f[i]));
    EXPECT_LT(fdiff, 1e-12 * max_abs(f));
    EXPECT_GT(max_abs(f), 0.0);

    // Every element has its (history-free) trial entry.
    EXPECT_EQ(a.trial.elements.size(), m.elements.size());
    EXPECT_EQ(continuation().element, -1);
}

TEST(InternalForce, HexahedronVariantsFollowTheLinearKernels) {
    // Reduced integration, incompatible modes and the nearly incompressible
    // displacement-pressure hybrid each give their own linear matrix.
    // C3D8RH is left out: in an incremental step its one-point element is the
    // displacement form, not the linear u-p hybrid.
    for (const char* type : {"C3D8R", "C3D8I"}) {
        SCOPED_TRACE(type);
        Model m = make_block(2, 1, 1, 2.0, 1.0, 1.2, 1000.0, 0.495);
        for (auto& [id, e] : m.elements) {
            e.type = type;
            e.hybrid = std::string(type) == "C3D8RH";
        }
        const DofMap map = build_dof_map(m);
        const std::vector<double> u = some_displacement(map.ndof);
        const Assembled a = assemble(m, map, AffineConstraints{}, u);
        TripletList linear;
        assemble_sparse_trips(KernelContext{}, m, map, AffineConstraints{}, linear);
        const std::vector<double> KL = densify(linear, map.ndof);
        const std::vector<double> f = times(KL, u);
        std::vector<double> KN = densify(a.K, map.ndof);
        const double e = diagonal_spring(m);
        for (int j = 0; j < map.ndof; ++j) KN[static_cast<std::size_t>(j) * map.ndof + j] -= e;
        for (std::size_t i = 0; i < KL.size(); ++i) EXPECT_NEAR(KN[i], KL[i], 1e-12 * max_abs(KL)) << i;
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(a.f[i], f[i], 1e-12 * max_abs(f)) << i;
    }
}

TEST(InternalForce, DiagonalSpringsSlaveEntriesAndNoTangent) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    EquationDef eq;
    eq.terms = {{2, 1, 1.0}, {3, 1, -1.0}};
    m.equations.push_back(eq);
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = constraints_of(m, map);
    const int slave = 3 * map.node_index.at(2);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);

    const Assembled a = assemble(m, map, c, u);
    const double e = diagonal_spring(m);
    ASSERT_GE(a.K.size(), static_cast<std::size_t>(map.ndof) + 1);
    // The list ends with the diagonal springs in DOF order, then the slave 1.0.
    const std::size_t tail = a.K.size() - static_cast<std::size_t>(map.ndof) - 1;
    for (int j = 0; j < map.ndof; ++j) {
        const Triplet& t = a.K[tail + static_cast<std::size_t>(j)];
        EXPECT_EQ(t.row, j);
        EXPECT_EQ(t.col, j);
        EXPECT_DOUBLE_EQ(t.value, e);
    }
    EXPECT_EQ(a.K.back().row, slave);
    EXPECT_EQ(a.K.back().col, slave);
    EXPECT_EQ(a.K.back().value, 1.0);
    // The slave row holds nothing but its two diagonal entries.
    const std::vector<double> K = densify(a.K, map.ndof);
    for (int j = 0; j < map.ndof; ++j) {
        const double v = K[static_cast<std::size_t>(slave) * map.ndof + j];
        EXPECT_EQ(v, j == slave ? 1.0 + e : 0.0) << j;
    }

    const Assembled b = assemble(m, map, c, u, false);
    EXPECT_TRUE(b.K.empty());
    EXPECT_EQ(b.f.size(), static_cast<std::size_t>(map.ndof));
}

TEST(InternalForce, TrialStateMayBeTheCommittedObject) {
    Model m = make_block(2, 1, 1, 2, 1, 1);
    m.nodes[100] = {5, 5, 5};
    Element mass;
    mass.type = "MASS";
    mass.nodes = {100};
    m.elements[50] = mass;
    const DofMap map = build_dof_map(m);
    const AffineConstraints none;
    const std::vector<double> u = some_displacement(map.ndof);
    const std::vector<double> u0(u.size(), 0.0);

    PlasticState committed;
    committed.elements[1].point_states.resize(8);
    committed.elements[1].point_states[3].peeq = 0.5;
    committed.elements[50].extra_values = {7.0};
    committed.element_scalars[{1, 2}] = 3.0;

    PlasticState separate;
    separate.elements[99].extra_values = {1.0};  // stale content is replaced
    std::vector<double> f1, f2;
    TripletList K1, K2;
    assemble_internal_force_and_tangent_trips(KernelContext{}, m, map, none, u0, u, committed, separate, f1, K1, 1.0,
                                              1.0, true, false);
    PlasticState same = committed;
    assemble_internal_force_and_tangent_trips(KernelContext{}, m, map, none, u0, u, same, same, f2, K2, 1.0, 1.0,
                                              true, false);
    EXPECT_EQ(f1, f2);
    ASSERT_EQ(K1.size(), K2.size());
    for (std::size_t i = 0; i < K1.size(); ++i) EXPECT_EQ(K1[i].value, K2[i].value);
    for (const PlasticState* s : {&separate, &same}) {
        EXPECT_EQ(s->elements.count(99), 0u);
        ASSERT_EQ(s->elements.size(), 3u);
        // The mass element is not evaluated and keeps its committed entry.
        EXPECT_EQ(s->elements.at(50).extra_values, std::vector<double>{7.0});
        EXPECT_EQ(s->element_scalars.at({1, 2}), 3.0);
        // An elastic hexahedron's trial entry carries its points on, history included.
        ASSERT_EQ(s->elements.at(1).point_states.size(), 8u);
        EXPECT_EQ(s->elements.at(1).point_states[3].peeq, 0.5);
    }
    // The committed object given separately is left as it was.
    EXPECT_EQ(committed.elements.at(1).point_states[3].peeq, 0.5);
}

TEST(InternalForce, TemperaturesRunFromTheStepStart) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    const Element& e = m.elements.at(1);
    for (std::int32_t n : e.nodes) {
        if (n == e.nodes[7]) continue;  // one node without any temperature
        m.initial_temperatures[n] = 20.0;
        m.temperatures[n] = 120.0;
    }
    std::vector<double> X, Y, Z;
    element_iteration_temperatures(m, e, 0.25, 0.25, X, Y, Z);
    ASSERT_EQ(X.size(), 8u);
    EXPECT_DOUBLE_EQ(X[0], 45.0);
    EXPECT_DOUBLE_EQ(Y[0], 25.0);
    EXPECT_DOUBLE_EQ(Z[0], 25.0);
    EXPECT_EQ(X[7], 0.0);
    EXPECT_EQ(Y[7], 0.0);
    EXPECT_EQ(Z[7], 0.0);
    element_iteration_temperatures(m, e, 0.25, -0.1, X, Y, Z);
    EXPECT_EQ(Y[0], 0.0);

    // A second step starts where the first ended: 120 -> 200 at a quarter.
    for (std::int32_t n : e.nodes) {
        if (n == e.nodes[7]) continue;
        m.previous_temperatures[n] = 120.0;
        m.temperatures[n] = 200.0;
    }
    m.temperatures.erase(e.nodes[6]);  // no step value: it stays at the step start
    element_iteration_temperatures(m, e, 0.25, 0.25, X, Y, Z);
    EXPECT_DOUBLE_EQ(X[0], 140.0);
    EXPECT_DOUBLE_EQ(Y[0], 20.0);
    EXPECT_DOUBLE_EQ(Z[0], 120.0);
    EXPECT_DOUBLE_EQ(X[6], 120.0);
    EXPECT_EQ(Y[6], 0.0);
    EXPECT_DOUBLE_EQ(Z[6], 100.0);
}

// A free cube heated uniformly: the internal force vanishes exactly at the free
// expansion of the temperature change the assembly hands to the element.
TEST(InternalForce, FreeThermalExpansionCarriesNoForce) {
    struct Case {
        const char* name;
        double t_prev;  // <= 0: a first step
        double t_end;
        double lambda;
        double expected_change;
    };
    const Case cases[] = {{"first step", -1.0, 120.0, 0.25, 25.0},
                          {"second step", 120.0, 200.0, 0.25, 120.0}};
    const double alpha = 1.2e-5;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Model m = make_block(1, 1, 1, 1, 1, 1);
        // The linear incompatible-mode element takes the change from the
        // initial temperatures whole (the B-bar hexahedron works per increment).
        m.elements.at(1).type = "C3D8I";
        m.materials["STEEL"].expansion_coefficient = alpha;
        for (const auto& [n, xyz] : m.nodes) {
            m.initial_temperatures[n] = 20.0;
            if (k.t_prev > 0) m.previous_temperatures[n] = k.t_prev;
            m.temperatures[n] = k.t_end;
        }
        const DofMap map = build_dof_map(m);
        auto expansion = [&](double dT) {
            std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
            for (const auto& [n, xyz] : m.nodes) {
                const std::size_t o = 3 * static_cast<std::size_t>(map.node_index.at(n));
                for (int c = 0; c < 3; ++c) u[o + c] = alpha * dT * xyz[c];
            }
            return u;
        };
        const Assembled right = assemble(m, map, AffineConstraints{}, expansion(k.expected_change),
                                         false, k.lambda, k.lambda);
        const Assembled none = assemble(m, map, AffineConstraints{}, expansion(0.0), false, k.lambda,
                                        k.lambda);
        ASSERT_GT(max_abs(none.f), 0.0);
        EXPECT_LT(max_abs(right.f), 1e-9 * max_abs(none.f));
    }
}

TEST(InternalForce, ElementWithoutMaterialIsRefused) {
    Model m = make_block(2, 2, 1, 2, 2, 1);
    m.elsets["ALL"].erase(m.elsets["ALL"].begin() + 2);  // element 3 loses its section
    const DofMap map = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    for (bool with_tangent : {true, false}) {
        try {
            assemble(m, map, AffineConstraints{}, u, with_tangent);
            ADD_FAILURE() << "accepted, tangent " << with_tangent;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "单元未找到材料截面: 3");
        }
    }
}

Model one_plane_element(const std::string& type, double thickness) {
    Model m;
    m.nodes[1] = {0, 0, 0};
    m.nodes[2] = {2, 0, 0};
    m.nodes[3] = {2.2, 1.5, 0};
    Element e;
    e.type = type;
    e.nodes = {1, 2, 3};
    if (type.back() != '3') {
        m.nodes[4] = {0.1, 1.2, 0};
        e.nodes.push_back(4);
    }
    m.elements[1] = e;
    m.elsets["PLATE"] = {1};
    Material mat;
    mat.name = "STEEL";
    mat.youngs_modulus = 200000.0;
    mat.poisson_ratio = 0.3;
    m.materials["STEEL"] = mat;
    m.section_materials["PLATE"] = "STEEL";
    m.section_thicknesses["PLATE"] = thickness;
    return m;
}

TEST(InternalForce, PlaneThicknessAppliedOnce) {
    for (const char* type : {"CPS4", "CPS3", "CPS4R", "CPE4", "CPE3", "CAX4"}) {
        SCOPED_TRACE(type);
        const Model thick = one_plane_element(type, 2.5);
        const Model unit = one_plane_element(type, 1.0);
        const DofMap map = build_dof_map(thick);
        const std::vector<double> u = some_displacement(map.ndof);
        const double factor = std::string(type) == "CAX4" ? 1.0 : 2.5;
        const Assembled base = assemble(unit, map, AffineConstraints{}, u);
        ASSERT_GT(max_abs(base.f), 0.0);
        for (bool nlgeom : {false, true}) {
            SCOPED_TRACE(nlgeom);
            const Assembled a = assemble(thick, map, AffineConstraints{}, u, true, 1.0, 1.0, nlgeom);
            for (std::size_t i = 0; i < u.size(); ++i)
                EXPECT_NEAR(a.f[i], factor * base.f[i], 1e-12 * max_abs(base.f)) << i;
            // The tangent is the linear road's matrix of the same element.
            TripletList linear;
            assemble_sparse_trips(KernelContext{}, thick, map, AffineConstraints{}, linear);
            std::vector<double> KL = densify(linear, map.ndof);
            std::vector<double> KN = densify(a.K, map.ndof);
            const double e = diagonal_spring(thick);
            for (int j = 0; j < map.ndof; ++j) KN[static_cast<std::size_t>(j) * map.ndof + j] -= e;
            // The linear road puts its own tiny springs on the idle z rows.
            for (int j = 2; j < map.ndof; j += 3) {
                KL[static_cast<std::size_t>(j) * map.ndof + j] = 0.0;
                KN[static_cast<std::size_t>(j) * map.ndof + j] = 0.0;
            }
            for (std::size_t i = 0; i < KL.size(); ++i)
                EXPECT_NEAR(KN[i], KL[i], 1e-12 * max_abs(KL)) << i;
        }
    }
}

TEST(InternalForce, WhatIsNotBuiltIsRefusedAndTheMarkerCleared) {
    // A history the linear fallback of a type cannot carry.
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.materials["STEEL"].inelastic = true;
    m.materials["STEEL"].plastic_points = {{250.0, 0.0, 0.0}};
    m.elements.at(1).type = "C3D20R";
    const DofMap map = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    try {
        assemble(m, map, AffineConstraints{}, u);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "not implemented: nonlinear solid kernel for material STEEL (C3D20R, element 1)");
    }
    EXPECT_EQ(continuation().element, -1);
}

TEST(InternalForce, InvalidConfigurationPassesOnUnchanged) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    std::swap(m.elements.at(1).nodes[0], m.elements.at(1).nodes[4]);  // turned inside out
    const DofMap map = build_dof_map(m);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    EXPECT_THROW(assemble(m, map, AffineConstraints{}, u), std::domain_error);
    EXPECT_EQ(continuation().element, -1);
}

TEST(InternalForce, PathParameterSensitivityIsZeroWithItsSwitchesOff) {
    const Model m = make_block(2, 1, 1, 2, 1, 1);
    const DofMap map = build_dof_map(m);
    const std::vector<double> u = some_displacement(map.ndof);
    std::vector<double> out{1.0, 2.0};
    assemble_internal_force_path_gamma_sensitivity(KernelContext{}, m, map, AffineConstraints{}, u, u, PlasticState{},
                                                   out, 1.0, 1.0, false);
    EXPECT_EQ(out, std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));

    // The gamma vector of the assembly stays zero too.
    std::vector<double> f, gamma;
    TripletList K;
    PlasticState trial;
    assemble_internal_force_and_tangent_trips(KernelContext{}, m, map, AffineConstraints{}, u, u, PlasticState{},
                                              trial, f, K, 1.0, 1.0, true, false, &gamma);
    EXPECT_EQ(gamma, std::vector<double>(static_cast<std::size_t>(map.ndof), 0.0));
}

TEST(InternalForce, PathGammaSensitivityPutsGammaBackWhenAnAssemblyThrows) {
    Model m = make_block(1, 1, 1, 1, 1, 1);
    m.section_materials.clear();  // the element loop refuses the element
    const DofMap map = build_dof_map(m);
    SpringContinuationSwitches sw;
    sw.table.extrapolate = true;
    sw.path.on = true;
    sw.path.mat_tangent = true;
    SpringContinuationState state;
    PlasticState reference;
    reference.elements[3].point_states.resize(1);
    state.arm_path_gamma(0.3, reference, sw.path);
    KernelContext ctx;
    ctx.springs = &sw;
    ctx.spring_continuation = &state;
    const std::vector<double> u = some_displacement(map.ndof);
    std::vector<double> out;
    EXPECT_THROW(assemble_internal_force_path_gamma_sensitivity(ctx, m, map, AffineConstraints{}, u, u,
                                                                PlasticState{}, out, 1.0, 1.0, false),
                 std::runtime_error);
    EXPECT_EQ(state.path_gamma, 0.3);
    EXPECT_EQ(state.hw_eta, 0.3);
    EXPECT_TRUE(state.path_gamma_active);
    EXPECT_EQ(state.path_gamma_reference.elements.count(3), 1u);
    EXPECT_EQ(state.element, -1);
}

TEST(InternalForce, FieldStateRefreshStartsFromZeroedPoints) {
    Model m = make_block(2, 1, 1, 2, 1, 1);
    m.nodes[100] = {5, 5, 5};
    Element mass;
    mass.type = "MASS";
    mass.nodes = {100};
    m.elements[50] = mass;
    const DofMap map = build_dof_map(m);
    PlasticState state;
    state.elements[77].extra_values = {1.0};
    refresh_structural_plastic_state_for_fields(KernelContext{}, m, map, AffineConstraints{},
                                                some_displacement(map.ndof), state, false);
    ASSERT_EQ(state.elements.size(), 3u);
    // The hexahedra are evaluated from zeroed points: their states are fresh.
    for (std::int32_t eid : {1, 2}) {
        ASSERT_EQ(state.elements.at(eid).point_states.size(), 8u);
        for (const GaussPointState& p : state.elements.at(eid).point_states) EXPECT_EQ(p.peeq, 0.0);
    }
    EXPECT_EQ(state.elements.count(50), 1u);
}

// The Newton assembly runs its solid elements on several threads and adds
// them in element order: force, triplets and states are the same bit for bit
// for any thread count, and the first element in order that fails decides
// the error.
TEST(InternalForce, SameResultBitForBitWithOneTwoAndEightThreads) {
    Model m = constrained_block();
    m.nlgeom = true;
    Material& steel = m.materials.begin()->second;
    steel.inelastic = true;
    steel.plastic_points = {{250.0, 0.0, 0.0}, {400.0, 0.1, 0.0}};
    int k = 0;
    for (auto& [id, e] : m.elements) e.type = (k++ % 3 == 0) ? "C3D8" : (k % 3 == 0 ? "C3D8R" : "C3D8I");
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = constraints_of(m, map);
    std::vector<double> u = some_displacement(map.ndof);
    for (double& v : u) v *= 20.0;
    const int saved = omp_get_max_threads();
    std::vector<Assembled> runs;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        runs.push_back(assemble(m, map, c, u, true, 1.0, 1.0, true));
    }
    omp_set_num_threads(saved);
    double peeq = 0.0;
    for (const auto& [eid, es] : runs[0].trial.elements)
        for (const GaussPointState& p : es.point_states) peeq = std::max(peeq, p.peeq);
    EXPECT_GT(peeq, 0.0) << "the check must be made in the plastic range";
    for (std::size_t r = 1; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        expect_same_bits(runs[0], runs[r]);
    }

    // Two elements that cannot be evaluated, one early in the last run of
    // elements and one in the first.
    m.elements.at(9).type = "C3D20R";
    m.elements.at(3).type = "C3D20R";
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        try {
            assemble(m, map, c, u, true, 1.0, 1.0, true);
            ADD_FAILURE() << threads << " threads: accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "not implemented: nonlinear solid kernel for material " + steel.name +
                          " (C3D20R, element 3)")
                << threads;
        }
    }
    omp_set_num_threads(saved);
}


Material steel_named(const std::string& name) {
    Material mat;
    mat.name = name;
    mat.youngs_modulus = 200000.0;
    mat.poisson_ratio = 0.3;
    return mat;
}

void make_plastic(Material& mat) {
    mat.inelastic = true;
    mat.plastic_points = {{250.0, 0.0, 0.0}, {400.0, 0.1, 0.0}};
}

// A warped plate of nx x ny shells (two triangles a cell for the three-node
// types) on the set "SHELL", under NLGEOM.
Model shell_plate(const std::string& type, int nx, int ny, bool plastic) {
    Model m;
    const auto id = [nx](int i, int j) { return 1 + i + (nx + 1) * j; };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.nodes[id(i, j)] = {1.0 * i + 0.05 * std::sin(1.7 * (i + 3 * j)), 0.8 * j + 0.04 * std::cos(1.1 * i + j),
                                 0.1 * std::sin(0.9 * i) * std::cos(0.6 * j)};
    const bool triangles = type == "S3" || type == "S3R";
    std::int32_t eid = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            Element e;
            e.type = type;
            if (triangles) {
                e.nodes = {id(i, j), id(i + 1, j), id(i + 1, j + 1)};
                m.elements[++eid] = e;
                m.elsets["SHELL"].push_back(eid);
                e.nodes = {id(i, j), id(i + 1, j + 1), id(i, j + 1)};
            } else {
                e.nodes = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
            }
            m.elements[++eid] = e;
            m.elsets["SHELL"].push_back(eid);
        }
    m.materials["STEEL"] = steel_named("STEEL");
    if (plastic) make_plastic(m.materials["STEEL"]);
    m.section_materials["SHELL"] = "STEEL";
    m.section_thicknesses["SHELL"] = 0.05;
    m.nlgeom = true;
    finalize_model_flags(m);
    return m;
}

// A ladder of two-node beams (or bars) through space: two rails of n
// elements and the rungs and diagonals between them, on the set "FRAME".
Model ladder(const std::string& type, int n, bool plastic) {
    Model m;
    for (int i = 0; i <= n; ++i) {
        m.nodes[1 + i] = {1.0 * i, 0.3 * std::sin(1.1 * i), 0.2 * std::cos(0.7 * i)};
        m.nodes[2 + n + i] = {1.0 * i + 0.1, 1.0 + 0.2 * std::cos(0.9 * i), 0.3 + 0.1 * std::sin(1.3 * i)};
    }
    std::int32_t eid = 0;
    const auto add = [&](std::int32_t a, std::int32_t b) {
        Element e;
        e.type = type;
        e.nodes = {a, b};
        m.elements[++eid] = e;
        m.elsets["FRAME"].push_back(eid);
    };
    for (int i = 0; i < n; ++i) {
        add(1 + i, 2 + i);
        add(2 + n + i, 3 + n + i);
        add(1 + i, 2 + n + i);
        add(1 + i, 3 + n + i);
    }
    m.materials["STEEL"] = steel_named("STEEL");
    if (plastic) make_plastic(m.materials["STEEL"]);
    m.section_materials["FRAME"] = "STEEL";
    m.section_areas["FRAME"] = 0.01;
    m.beam_i11["FRAME"] = 1e-5;
    m.beam_i22["FRAME"] = 2e-5;
    m.nlgeom = true;
    finalize_model_flags(m);
    return m;
}

// A plastic C3D8 block with an elastic S4R skin on its top face, each shell
// numbered right after the solid under it, so that runs hold both.
Model skinned_block() {
    const int nx = 3, ny = 2, nz = 2;
    Model m = make_block(nx, ny, nz, 3.0, 2.0, 2.0);
    for (auto& [id, xyz] : m.nodes) {
        xyz[0] += 0.06 * std::sin(1.3 * id);
        xyz[1] += 0.05 * std::cos(0.7 * id);
    }
    std::map<std::int32_t, Element> solids;
    solids.swap(m.elements);
    m.elsets["ALL"].clear();
    std::int32_t eid = 0;
    for (const auto& [old_id, e] : solids) {
        m.elements[++eid] = e;
        m.elsets["ALL"].push_back(eid);
        const int cell = old_id - 1, k = cell / (nx * ny), j = cell / nx % ny, i = cell % nx;
        if (k != nz - 1) continue;
        Element s;
        s.type = "S4R";
        s.nodes = {block_node(i, j, nz, nx, ny), block_node(i + 1, j, nz, nx, ny),
                   block_node(i + 1, j + 1, nz, nx, ny), block_node(i, j + 1, nz, nx, ny)};
        m.elements[++eid] = s;
        m.elsets["SKIN"].push_back(eid);
    }
    make_plastic(m.materials.at("STEEL"));
    m.materials["SKINMAT"] = steel_named("SKINMAT");
    m.section_materials["SKIN"] = "SKINMAT";
    m.section_thicknesses["SKIN"] = 0.1;
    m.nlgeom = true;
    finalize_model_flags(m);
    return m;
}

std::vector<Assembled> assemble_with_1_2_8_threads(const Model& m, double scale, const KernelContext& ctx = {}) {
    const DofMap map = build_dof_map(m);
    std::vector<double> u = some_displacement(map.ndof);
    for (double& v : u) v *= scale;
    const int saved = omp_get_max_threads();
    std::vector<Assembled> runs;
    for (int threads : {1, 2, 8}) {
        omp_set_num_threads(threads);
        runs.push_back(assemble(m, map, AffineConstraints{}, u, true, 1.0, 1.0, true, ctx));
    }
    omp_set_num_threads(saved);
    return runs;
}

double largest_peeq(const PlasticState& state) {
    double peeq = 0.0;
    for (const auto& [eid, es] : state.elements)
        for (const GaussPointState& p : es.point_states) peeq = std::max(peeq, p.peeq);
    return peeq;
}

// Shells, beams and bars are evaluated in the runs too (under NLGEOM the
// elastic shells and beams through their difference tangents), and added in
// element order like the solids.
TEST(InternalForce, StructuralElementsSameBitForBitWithOneTwoAndEightThreads) {
    StructuralSwitches printing;
    printing.composite_debug = true;
    KernelContext diagnostics;
    diagnostics.structural = &printing;
    struct Case {
        const char* name;
        Model model;
        bool plastic;
        KernelContext ctx;
    };
    const std::vector<Case> cases = {
        {"S4R elastic", shell_plate("S4R", 4, 3, false), false, {}},
        {"S4 elastic", shell_plate("S4", 4, 3, false), false, {}},
        {"S4 plastic", shell_plate("S4", 4, 3, true), true, {}},
        {"S3 elastic", shell_plate("S3", 3, 3, false), false, {}},
        {"S3R plastic", shell_plate("S3R", 3, 3, true), true, {}},
        {"B31 elastic", ladder("B31", 5, false), false, {}},
        {"B31 plastic", ladder("B31", 5, true), true, {}},
        {"B33 elastic", ladder("B33", 5, false), false, {}},
        {"T3D2 plastic", ladder("T3D2", 6, true), true, {}},
        {"C3D8 and S4R", skinned_block(), true, {}},
        // The structural elements stay on this thread while their kernels
        // may print diagnostics.
        {"C3D8 and S4R, diagnostics", skinned_block(), true, diagnostics},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Assembled> runs = assemble_with_1_2_8_threads(c.model, 20.0, c.ctx);
        EXPECT_EQ(runs[0].trial.elements.size(), c.model.elements.size());
        EXPECT_GT(max_abs(runs[0].f), 0.0);
        if (c.plastic) {
            EXPECT_GT(largest_peeq(runs[0].trial), 0.0) << "the check must be made in the plastic range";
        }
        for (std::size_t r = 1; r < runs.size(); ++r) {
            SCOPED_TRACE(r);
            expect_same_bits(runs[0], runs[r]);
        }
    }
}

// Of two structural elements that cannot be evaluated, in different runs,
// the first in element order names the error for every thread count: a B32
// (refused under NLGEOM by its kernel) and a beam outside every section.
TEST(InternalForce, FirstFailingStructuralElementDecidesForEveryThreadCount) {
    struct Case {
        std::int32_t b32, orphan;
        std::string message;
    };
    const std::vector<Case> cases = {
        {9, 17, "B32 NLGEOM 未实现"},
        {17, 9, "单元未找到材料截面: 9"},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Model m = ladder("B31", 5, false);
        Element& b32 = m.elements.at(c.b32);
        b32.type = "B32";
        b32.nodes.push_back(b32.nodes[0] + 1);
        auto& frame = m.elsets.at("FRAME");
        frame.erase(std::find(frame.begin(), frame.end(), c.orphan));
        const DofMap map = build_dof_map(m);
        const std::vector<double> u = some_displacement(map.ndof);
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            try {
                assemble(m, map, AffineConstraints{}, u, true, 1.0, 1.0, true);
                ADD_FAILURE() << threads << " threads: accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << threads;
            }
        }
    }
    omp_set_num_threads(saved);
}

// Every element state of a and b alike bit for bit, and the scalars.
void expect_same_states(const PlasticState& a, const PlasticState& b) {
    Assembled x, y;
    x.trial = a;
    y.trial = b;
    expect_same_bits(x, y);
    EXPECT_EQ(a.element_scalars, b.element_scalars);
}

TEST(InternalForce, TrialStateIsTheCommittedOneWithTheNewStatesWhateverItHeldBefore) {
    Model m = constrained_block();
    m.nlgeom = true;
    make_plastic(m.materials.begin()->second);
    m.nodes[100] = {5, 5, 5};
    Element mass;
    mass.type = "MASS";
    mass.nodes = {100};
    m.elements[50] = mass;
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = constraints_of(m, map);
    std::vector<double> u = some_displacement(map.ndof);
    for (double& v : u) v *= 20.0;
    const std::vector<double> u0(u.size(), 0.0);
    // A committed state with history, an entry of an element that is not
    // evaluated and a scalar.
    PlasticState committed;
    {
        std::vector<double> f, half = u;
        for (double& v : half) v *= 0.5;
        TripletList K;
        assemble_internal_force_and_tangent_trips(KernelContext{}, m, map, c, u0, half, PlasticState{}, committed, f, K,
                                                  1.0, 1.0, true, true);
    }
    committed.elements[50].extra_values = {7.0};
    committed.element_scalars[{1, 2}] = 3.0;

    PlasticState same_elements = committed;
    for (auto& [eid, es] : same_elements.elements) {
        for (GaussPointState& p : es.point_states) p.peeq = -1.0;
        es.extra_values.push_back(9.0);
    }
    PlasticState one_more = same_elements, one_fewer = same_elements;
    one_more.elements[99].extra_values = {1.0};
    one_fewer.elements.erase(3);
    one_fewer.element_scalars.clear();
    const std::vector<std::pair<const char*, PlasticState>> starts = {
        {"empty", PlasticState{}},
        {"the same elements, other values", same_elements},
        {"an element more", one_more},
        {"an element fewer", one_fewer},
    };
    const auto run = [&](const Model& model, PlasticState& trial) {
        std::vector<double> f;
        TripletList K;
        assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, c, u0, u, committed, trial, f, K, 1.0,
                                                  1.0, true, true);
    };
    PlasticState expected;
    run(m, expected);
    Model failing = m;
    failing.elements.at(5).type = "C3D20R";
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        for (const auto& [name, start] : starts) {
            SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
            PlasticState trial = start;
            run(m, trial);
            expect_same_states(expected, trial);
            // Twice in a row: the second assembly finds the elements in place.
            run(m, trial);
            expect_same_states(expected, trial);

            // A failing element leaves the new states of the elements before
            // it and the committed ones of the rest.
            trial = start;
            EXPECT_THROW(run(failing, trial), std::runtime_error);
            PlasticState partial = committed;
            for (const auto& [eid, es] : expected.elements) {
                if (eid < 5) partial.elements[eid] = es;
            }
            expect_same_states(partial, trial);
        }
    }
    omp_set_num_threads(saved);
}

TEST(InternalForce, ElementsGivingFewerEntriesLeaveTheSerialTripletsForAnyThreadCount) {
    // Unconstrained: the runs write into the whole list at their bounds. The
    // faint elements' entries all lie below 1e-30 and are left out, so the
    // runs' lists are shorter than their bounds and move down.
    Model m = make_block(6, 2, 2, 6.0, 2.0, 2.0);
    Material faint = steel_named("FAINT");
    faint.youngs_modulus = 1e-40;
    m.materials["FAINT"] = faint;
    m.elsets["AFAINT"] = {2, 3, 9, 17, 24};
    m.section_materials["AFAINT"] = "FAINT";  // before "ALL" in the map's order
    const DofMap map = build_dof_map(m);
    const std::vector<double> u = some_displacement(map.ndof);
    const int saved = omp_get_max_threads();
    std::vector<Assembled> runs;
    for (int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        runs.push_back(assemble(m, map, AffineConstraints{}, u));
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(runs[0].K.size(), (m.elements.size() - 5) * 24 * 24 + static_cast<std::size_t>(map.ndof));
    for (std::size_t r = 1; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        expect_same_bits(runs[0], runs[r]);
    }
}

TEST(InternalForce, PlanServesOnlyItsOwnModelAndGivesTheBitsOfAnAssemblyWithoutIt) {
    Model m = constrained_block();
    m.nlgeom = true;
    make_plastic(m.materials.begin()->second);
    const DofMap map = build_dof_map(m);
    const AffineConstraints c = constraints_of(m, map);
    std::vector<double> u = some_displacement(map.ndof);
    for (double& v : u) v *= 20.0;
    const std::vector<double> u0(u.size(), 0.0);
    const AssemblyPlan plan(m, map);
    EXPECT_TRUE(plan.serves(m, map));
    const auto run = [&](const Model& model, const AssemblyPlan* with) {
        Assembled a;
        assemble_internal_force_and_tangent_trips(KernelContext{}, model, map, c, u0, u, PlasticState{}, a.trial, a.f,
                                                  a.K, 1.0, 1.0, true, true, nullptr, with);
        return a;
    };
    const int saved = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        SCOPED_TRACE(threads);
        const Assembled without = run(m, nullptr);
        expect_same_bits(without, run(m, &plan));
        expect_same_bits(without, run(m, &plan));
    }
    omp_set_num_threads(saved);
    // A copy of the model is another model: the plan does not serve it, and
    // its own element refuses it.
    Model other = m;
    other.elements.at(5).type = "C3D20R";
    EXPECT_FALSE(plan.serves(other, map));
    EXPECT_THROW(run(other, &plan), std::runtime_error);
    const DofMap other_map = map;
    EXPECT_FALSE(plan.serves(m, other_map));
}

// Where every element's tangent is a difference quotient of its force (NLGEOM,
// elastic shells and beams), an assembly without the tangent gives the force
// and the states of one with it, to the bit: the arc's corrector tests the
// iterate on the force alone and assembles the tangent only when it goes on.
TEST(InternalForce, ForceApartFromTangentOnlyWhereEveryTangentIsDifferenced) {
    Model linear_ladder = ladder("B31", 3, false);
    linear_ladder.nlgeom = false;
    struct Case {
        const char* name;
        Model model;
        bool apart;
    };
    const std::vector<Case> cases = {
        {"S4R elastic", shell_plate("S4R", 4, 3, false), true},
        {"S4 elastic", shell_plate("S4", 3, 2, false), true},
        {"S3 elastic", shell_plate("S3", 3, 3, false), true},
        {"B31 elastic", ladder("B31", 5, false), true},
        {"B33 elastic", ladder("B33", 5, false), true},
        {"S4 plastic", shell_plate("S4", 3, 2, true), false},
        {"B31 plastic", ladder("B31", 4, true), false},
        {"T3D2 elastic", ladder("T3D2", 4, false), false},
        {"C3D8 and S4R", skinned_block(), false},
        {"B31 without NLGEOM", linear_ladder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DofMap map = build_dof_map(c.model);
        const AssemblyPlan plan(c.model, map);
        EXPECT_EQ(plan.force_apart_from_tangent, c.apart);
        if (!c.apart) continue;
        std::vector<double> u = some_displacement(map.ndof);
        for (double& v : u) v *= 20.0;
        const Assembled with = assemble(c.model, map, AffineConstraints{}, u, true, 1.0, 1.0, true);
        Assembled without = assemble(c.model, map, AffineConstraints{}, u, false, 1.0, 1.0, true);
        EXPECT_GT(max_abs(with.f), 0.0);
        EXPECT_TRUE(without.K.empty());
        without.K = with.K;
        expect_same_bits(with, without);
    }
}

// The tangent alone, where it is apart from the force, is the whole
// assembly's to the bit and leaves every state as it was: a corrector that has
// the force and the state of the iterate from an assembly without the tangent
// completes it so, without evaluating the elements at the iterate again.
TEST(InternalForce, DifferencedTangentAloneIsTheWholeAssemblysTangent) {
    Model skewed = shell_plate("S4R", 3, 3, false);
    skewed.nsets["SKEW"] = {2, 6};
    skewed.transforms.push_back(TransformDef{"SKEW", "R", {1.0, 1.0, 0.0}, {-1.0, 1.0, 1.0}});
    EquationDef eq;
    eq.terms = {{3, 3, 1.0}, {7, 3, -0.5}};
    skewed.equations.push_back(eq);
    struct Case {
        const char* name;
        Model model;
    };
    const std::vector<Case> cases = {
        {"S4R", shell_plate("S4R", 4, 3, false)},
        {"S4", shell_plate("S4", 3, 2, false)},
        {"S3", shell_plate("S3", 3, 3, false)},
        {"B31", ladder("B31", 5, false)},
        {"B33", ladder("B33", 5, false)},
        {"S4R, a transform and an equation", skewed},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        const DofMap map = build_dof_map(c.model);
        const AffineConstraints constraints = constraints_of(c.model, map);
        const AssemblyPlan plan(c.model, map);
        ASSERT_TRUE(plan.force_apart_from_tangent) << c.name;
        std::vector<double> u = some_displacement(map.ndof);
        for (double& v : u) v *= 20.0;
        const std::vector<double> u0(u.size(), 0.0);
        PlasticState committed;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Assembled whole;
            assemble_internal_force_and_tangent_trips(KernelContext{}, c.model, map, constraints, u0, u, committed,
                                                      whole.trial, whole.f, whole.K, 1.0, 1.0, true, true, nullptr,
                                                      &plan);
            ASSERT_FALSE(whole.K.empty());
            Assembled apart;
            assemble_internal_force_and_tangent_trips(KernelContext{}, c.model, map, constraints, u0, u, committed,
                                                      apart.trial, apart.f, apart.K, 1.0, 1.0, false, true, nullptr,
                                                      &plan);
            const PlasticState before = apart.trial;
            assemble_differenced_tangent_trips(KernelContext{}, c.model, map, constraints, u0, u, committed,
                                               apart.K, 1.0, 1.0, true, plan);
            expect_same_bits(whole, apart);
            expect_same_states(before, apart.trial);
        }
    }
    omp_set_num_threads(saved);

    // Whether an iterate's residual maxima may be taken before its tangent:
    // every DOF then has a diagonal shift above the threshold whatever the
    // values (a faint material's too: the shift has a floor), which a beam's
    // (scaled by its stiffness) does not promise.
    Model faint = shell_plate("S4R", 3, 2, false);
    faint.materials["STEEL"].youngs_modulus = 1e-40;
    struct Touch {
        const char* name;
        Model model;
        bool every;
    };
    const std::vector<Touch> touches = {
        {"S4R", shell_plate("S4R", 3, 2, false), true},
        {"S3", shell_plate("S3", 2, 2, false), true},
        {"B31", ladder("B31", 3, false), false},
        {"S4 plastic", shell_plate("S4", 3, 2, true), false},
        {"S4R of a faint material", faint, true},
    };
    for (const Touch& t : touches) {
        const DofMap touch_map = build_dof_map(t.model);
        EXPECT_EQ(tangent_touches_every_dof(AssemblyPlan(t.model, touch_map), t.model), t.every) << t.name;
    }

    // Elsewhere the tangent needs the elements' own calls: refused.
    const Model plastic = shell_plate("S4", 3, 2, true);
    const DofMap map = build_dof_map(plastic);
    const AssemblyPlan plan(plastic, map);
    const std::vector<double> u(static_cast<std::size_t>(map.ndof), 0.0);
    TripletList K;
    EXPECT_THROW(assemble_differenced_tangent_trips(KernelContext{}, plastic, map, AffineConstraints{}, u, u,
                                                    PlasticState{}, K, 1.0, 1.0, true, plan),
                 std::logic_error);
}

}  // namespace
}  // namespace quellarion
