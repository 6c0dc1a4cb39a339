#pragma once
// Uncoupled traction-separation law of a bonded contact point: maximum nominal
// stress initiation, linear softening to the fracture energy, optional viscous
// regularisation of the damage. Compression is left to the contact law.
#include <array>

#include "model/state_records.hpp"

namespace quellarion {

using CohesiveDamage = ContactTrackingState::CohesiveDamageState;

// Everything the law needs of one bonded point besides its separation.
struct CohesiveLawPoint {
    std::array<double, 3> normal{};
    std::array<double, 3> t1{};
    std::array<double, 3> t2{};
    double knn = 0.0;
    double kss = 0.0;
    double ktt = 0.0;
    double tn0 = 0.0;  // strengths; not positive: the direction does not initiate
    double ts0 = 0.0;
    double tt0 = 0.0;
    double fracture_energy = 0.0;
    bool stabilization = false;
    double viscosity = 0.0;
    double initial_gap = 0.0;
    double time_increment = 0.0;
    CohesiveDamage committed;
};

// Traction (force per area, global axes) for the jump slave minus master; the
// new damage state goes to new_state when it is given.
std::array<double, 3> cohesive_traction(const CohesiveLawPoint& point, const std::array<double, 3>& separation,
                                        CohesiveDamage* new_state = nullptr);

// The 3 x 3 tangent (row-major) by central differences of the traction, each
// evaluated from the committed state.
std::array<double, 9> cohesive_tangent(const CohesiveLawPoint& point, const std::array<double, 3>& separation,
                                       double typical_length);

}  // namespace quellarion
