/*
 * Writes one node pair's coupling as homogeneous linear equations, each a list of (node, DOF,
 * factor) terms. The type name and the two rotation flags choose between plain DOF equality and a
 * rigid link with lever arms. The node kinds are tested first, so rotational terms appear only in
 * the branches that set `rotations`.
 */
#include "input/resolution/mpc_equations.hpp"

#include <cmath>

namespace quellarion {

namespace {

EquationDef two_term(std::int32_t a, std::int32_t b, std::int32_t dof) {
    return EquationDef{{{a, dof, 1.0}, {b, dof, -1.0}}};
}

void equal_dofs(std::vector<EquationDef>& out, const MpcPair& p, int first, int last) {
    for (int k = first; k <= last; ++k) out.push_back(two_term(p.a, p.b, k));
}

}  // namespace

std::vector<EquationDef> mpc_equations(const std::string& type, const MpcPair& p, bool& rotations) {
    std::vector<EquationDef> out;
    if (type == "TIE" && p.a_rotates && p.b_rotates) {
        rotations = true;
        equal_dofs(out, p, 1, 6);
        return out;
    }
    // A TIE with a non-rotating node ends here too, as does any unrecognised type.
    if (type != "BEAM" || (!p.a_rotates && !p.b_rotates)) {
        equal_dofs(out, p, 1, 3);
        return out;
    }
    rotations = true;
    if (!p.b_rotates) {
        equal_dofs(out, p, 1, 6);
        return out;
    }
    // With d = (2, 0, 0) the second equation reads u_a2 - u_b2 - 2*theta_b3 = 0.
    const std::array<double, 3> d{p.xa[0] - p.xb[0], p.xa[1] - p.xb[1], p.xa[2] - p.xb[2]};
    const auto add = [&](EquationDef& eq, int dof, double c) {
        if (std::abs(c) > 1e-15) eq.terms.push_back({p.b, dof, c});
    };
    EquationDef e1 = two_term(p.a, p.b, 1);
    add(e1, 5, -d[2]);
    add(e1, 6, d[1]);
    EquationDef e2 = two_term(p.a, p.b, 2);
    add(e2, 4, d[2]);
    add(e2, 6, -d[0]);
    EquationDef e3 = two_term(p.a, p.b, 3);
    add(e3, 4, -d[1]);
    add(e3, 5, d[0]);
    out.push_back(std::move(e1));
    out.push_back(std::move(e2));
    out.push_back(std::move(e3));
    if (p.a_rotates) equal_dofs(out, p, 4, 6);
    return out;
}

}  // namespace quellarion
