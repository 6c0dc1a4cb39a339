#pragma once
// Implicit (backward Euler) radial creep step of one integration point for the
// TIME, STRAIN, HYPERB, ANAND and DARVEAUX laws, on the clock of the increment
// being solved (the static run's, handed down in the kernels' context).
#include "materials/linalg.hpp"
#include "model/creep_clock.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

// Sets the current constants of the material's creep law from its rows at T
// (clamped, linear between rows). Empty tables and unknown laws change nothing.
void apply_creep_constants_at_temperature(Material& m, double T);

// Creep step at one point; the tangent comes from central differences.
void creep_update(const CreepClock& clock, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                  const Material& m, double T, Vec6& s, GaussPointState& new_state, Mat6& C);

}  // namespace quellarion
