#pragma once
// Prony-series viscoelastic update of one integration point (shear and bulk
// terms), with a WLF or Arrhenius time-temperature shift of the step.
#include "materials/linalg.hpp"
#include "model/creep_clock.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

// Shift factor a of the step at T (reduced step dt / a); 1 without a shift.
double visco_shift_factor(const Material& m, double T, double abs_zero);

// The time step comes from the clock; an idle clock keeps the internal
// strains and answers with the instantaneous elasticity.
void visco_update(const CreepClock& clock, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                  const Material& m, double T, Vec6& s, GaussPointState& new_state, Mat6& C);

}  // namespace quellarion
