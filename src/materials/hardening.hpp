#pragma once
// Hardening curves (yield stress and slope at an equivalent plastic strain and
// a temperature) and the quadratic yield forms q = sqrt(s^T P s).
#include <string>
#include <vector>

#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct PlasticPoint;

// Points of one temperature in table order (ascending plastic strain expected).
// No points: 1e30 and slope 0. Past the last point the curve is flat, except
// for "KINEMATIC" hardening, which extends the last segment.
void interp_hardening_single_curve(const std::vector<PlasticPoint>& points,
                                   const std::string& hardening, double ep, double& yield_stress,
                                   double& slope);
// Curves grouped by exact temperature, clamped outside, blended linearly between.
void interp_hardening(const Material& m, double ep, double T, double& yield_stress,
                      double& slope);
// Hill's form at T; the von Mises form (and hill_used false) without Hill rows.
void eval_hill_P(const Material& m, double T, Mat6& P, bool& hill_used);
// sqrt(max(s^T P s, 0)); s has tensor shears.
double hill_equivalent_stress(const Vec6& s, const Mat6& P);
// hill_equivalent_stress with the von Mises form of eval_hill_P, bit for bit.
double von_mises_form(const Vec6& s);
double von_mises_stress(const Vec6& s);

}  // namespace quellarion
