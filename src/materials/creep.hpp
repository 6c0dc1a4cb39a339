#pragma once
// Implicit (backward Euler) radial creep step of one integration point for the
// TIME, STRAIN, HYPERB, ANAND and DARVEAUX laws, and the creep clock the
// static run fills for the increment being solved.
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

struct CreepClock {
    bool clock_active = false;
    double clock_dt = 0.0;       // increment time
    double clock_t_start = 0.0;  // total time at the start of the increment
    double clock_t_end = 0.0;    // total time at its end
    double clock_abs_zero = 0.0; // absolute zero of the temperature scale
};

// Written by the static run only between increments; read by the updates.
extern CreepClock g_creep_clock;

// Sets the current constants of the material's creep law from its rows at T
// (clamped, linear between rows). Empty tables and unknown laws change nothing.
void apply_creep_constants_at_temperature(Material& m, double T);

// Creep step at one point; the tangent comes from central differences.
void creep_update(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                  const Material& m, double T, Vec6& s, GaussPointState& new_state, Mat6& C);

}  // namespace quellarion
