#pragma once
// The linear equations of one *MPC pair (node a follows node b).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/constraint_records.hpp"

namespace quellarion {

struct MpcPair {
    std::int32_t a = 0;
    std::int32_t b = 0;
    bool a_rotates = false;  // a node of a shell, beam or CONN3D2 element
    bool b_rotates = false;
    std::array<double, 3> xa{};
    std::array<double, 3> xb{};
};

// TIE: the translations equal (all six DOFs when both nodes rotate). PIN:
// the translations equal. BEAM: a rigid link from b to a when b rotates
// (u_a = u_b + theta_b x (x_a - x_b), and theta_a = theta_b when a rotates
// too), all six DOFs equal when only a rotates, else the translations.
// Sets `rotations` when the equations use rotational DOFs.
std::vector<EquationDef> mpc_equations(const std::string& type, const MpcPair& pair, bool& rotations);

}  // namespace quellarion
