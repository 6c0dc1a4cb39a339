/*
 * Gives the solid kernel tests materials with round numbers, one sample element per type, and a
 * wrapper for the long argument list of the entry. A test builds a Call, changes its public fields
 * as needed and runs it; the result holds force, tangent and new state. Running does not alter the
 * Call, so a second increment has to copy u and the returned state into u_prev and old_state by
 * hand.
 */
#pragma once
// Elements, materials and a one-call wrapper around the nonlinear solid entry
// for the kernel tests.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "elements/solid_dispatch.hpp"
#include "elements/solid_internal_force.hpp"
#include "materials/material_eval.hpp"
#include "model/material.hpp"
#include "model/state_records.hpp"

namespace quellarion::nlsolid_test {

// Together with kYield this sets the yield strain at 250 / 200000 = 0.00125, the measure for
// choosing elastic or plastic displacements in the tests.
constexpr double kE = 200000.0;
constexpr double kNu = 0.3;
constexpr double kYield = 250.0;
constexpr double kH = 2000.0;  // linear hardening modulus d sigma_y / d ep

inline Material plastic_material() {
    Material m;
    m.name = "STEEL";
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    m.inelastic = true;
    // Two points, 250 at zero plastic strain and 2250 at 1.0, give a straight line of slope kH
    // between them.
    m.plastic_points = {PlasticPoint{kYield, 0.0, 0.0}, PlasticPoint{kYield + kH, 1.0, 0.0}};
    return m;
}

inline Material elastic_material() {
    Material m;
    m.name = "STEEL";
    m.youngs_modulus = kE;
    m.poisson_ratio = kNu;
    return m;
}

// Most shapes are slightly distorted, so errors that cancel on a regular element can show. A type
// that matches no branch gets the four-node plane shape.
inline NodeCoords element_coords(const std::string& type) {
    const bool hexa = type.rfind("C3D8", 0) == 0;
    if (hexa || type == "C3D20") {
        NodeCoords c = {{0, 0, 0}, {1, 0, 0}, {1.1, 1, 0}, {0, 0.9, 0.05},
                        {0, 0.05, 1}, {1, 0, 1.1}, {1, 1, 1}, {-0.05, 1, 1}};
        if (type != "C3D20") return c;
        // One midpoint per edge brings the eight corners to twenty nodes.
        const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        NodeCoords q = c;
        for (const auto& e : edges)
            q.push_back({0.5 * (c[e[0]][0] + c[e[1]][0]), 0.5 * (c[e[0]][1] + c[e[1]][1]),
                         0.5 * (c[e[0]][2] + c[e[1]][2])});
        return q;
    }
    if (type == "C3D4" || type == "C3D10") {
        NodeCoords c = {{0, 0, 0}, {1, 0.05, 0}, {0.1, 1, 0}, {0.05, 0.1, 1}};
        if (type == "C3D4") return c;
        const int mids[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
        for (const auto& e : mids)
            c.push_back({0.5 * (c[e[0]][0] + c[e[1]][0]), 0.5 * (c[e[0]][1] + c[e[1]][1]),
                         0.5 * (c[e[0]][2] + c[e[1]][2])});
        return c;
    }
    if (type == "C3D6") return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.05}, {0, 0, 1}, {1.05, 0, 1}, {0, 1, 1}};
    if (type == "CPE3" || type == "CPS3") return {{0, 0, 0}, {1, 0.1, 0}, {0.2, 1, 0}};
    if (type == "CPS6")
        return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}};
    if (type == "CPS8")
        return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                {0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}};
    return {{0, 0, 0}, {1, 0, 0}, {1.1, 0.9, 0}, {0, 1, 0}};  // 4-node plane
}

inline bool is_plane(const std::string& type) { return type.rfind("CP", 0) == 0; }

struct Result {
    std::vector<double> f;
    std::vector<double> K;
    ElementState state;
};

struct Call {
    std::string type;
    NodeCoords coords;
    Material material;
    std::vector<double> u_prev;
    std::vector<double> u;
    ElementState old_state;
    // Left empty, these mean that the test gives no temperatures.
    std::vector<double> T, dT, dT_total;
    bool nlgeom = false;
    bool enhanced = false;

    // Members are set in the order of their declaration: coords needs type, and both displacement
    // vectors need the size of coords.
    Call(std::string t, Material m, bool nl) : type(std::move(t)), coords(element_coords(type)),
        material(std::move(m)), u_prev(3 * coords.size(), 0.0), u(3 * coords.size(), 0.0), nlgeom(nl) {}

    Result run(bool tangent = true) const { return run_at(u, tangent); }
    Result run_at(const std::vector<double>& uu, bool tangent) const {
        Result r;
        // Computed on each run, so changes to material after construction are included.
        const Mat6 D = isotropic_elasticity_matrix(material.youngs_modulus, material.poisson_ratio);
        // Without a tangent request a null pointer is passed and r.K stays empty.
        solid_element_internal_force_and_tangent(KernelContext{}, type, coords, D, material, u_prev, uu, old_state,
                                                 r.state, r.f, tangent ? &r.K : nullptr, T, dT,
                                                 nlgeom, dT_total, enhanced, 1.0, nullptr, nullptr,
                                                 1, false);
        return r;
    }
};

// Returns 0 for an empty vector.
inline double max_abs(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s = std::max(s, std::abs(x));
    return s;
}

}  // namespace quellarion::nlsolid_test
