/*
 * Turns the separation of a bonded point into a traction weakened by damage, and differentiates
 * that traction numerically. The traction starts from the committed damage in the point, raises it
 * if the separation calls for it, and hands the result out only through new_state. The tangent
 * passes no new_state, so its probes leave the history alone.
 */
#include "contact/laws/cohesive_law.hpp"

#include <algorithm>
#include <cmath>

#include "base/vec3.hpp"

namespace quellarion {

using vec3::add;
using vec3::dot;
using vec3::scale;
using vec3::V3;

V3 cohesive_traction(const CohesiveLawPoint& p, const V3& separation, CohesiveDamage* new_state) {
    const double dn = dot(separation, p.normal);
    const double ds = dot(separation, p.t1);
    const double dt = dot(separation, p.t2);
    const double opening = std::max(dn, 0.0);
    const double effective = std::sqrt(opening * opening + ds * ds + dt * dt);
    const double tn = p.knn * opening;
    const double ts = p.kss * ds;
    const double tt = p.ktt * dt;
    double f = 0.0;
    if (p.tn0 > 0.0 && tn / p.tn0 > 0.0) f = tn / p.tn0;
    if (p.ts0 > 0.0) f = std::max(f, std::abs(ts) / p.ts0);
    if (p.tt0 > 0.0) f = std::max(f, std::abs(tt) / p.tt0);
    const double max_separation = std::max(effective, p.committed.max_separation);

    double damage = p.committed.damage;
    if (f >= 1.0 && effective > 1e-30) {
        // The undamaged traction is linear in the separation, so dividing by f scales the point
        // back to initiation: f = 2 at an effective separation of 0.02 gives d0 = 0.01.
        const double t0 = std::sqrt(tn * tn + ts * ts + tt * tt) / f;
        const double d0 = effective / f;
        double df = d0;
        bool failed = false;
        if (t0 > 1e-30 && p.fracture_energy > 0.0)
            df = 2.0 * p.fracture_energy / t0;
        else if (t0 > 1e-30)
            failed = true;
        double fresh = 0.0;
        if (failed || d0 >= df || df <= max_separation) {
            fresh = 1.0;
        } else if (d0 < max_separation) {
            // Linear softening from d0 to df: d0 = 0.01, df = 0.05 and max_separation = 0.02 give
            // 0.0005 / 0.0008 = 0.625.
            fresh = df * (max_separation - d0) / (max_separation * (df - d0));
            fresh = fresh > 0.0 ? std::min(fresh, 1.0) : 0.0;
        }
        damage = std::max(fresh, p.committed.damage);
    }

    double viscous = damage;
    if (p.stabilization && p.viscosity > 0.0) {
        const double step = p.time_increment > 0.0 ? p.time_increment : 1.0;
        // Implicit Euler step that lets the viscous damage lag: viscosity 1, step 1, damage 0.6
        // and committed 0 give 0.3.
        viscous = (p.viscosity * p.committed.viscous_damage + step * damage) / (p.viscosity + step);
    }
    const double effective_damage = std::max(viscous, p.committed.viscous_damage);
    const double factor = effective_damage < 1.0 ? 1.0 - effective_damage : 0.0;
    if (new_state != nullptr) *new_state = CohesiveDamage{max_separation, damage, std::min(effective_damage, 1.0)};

    const double normal_traction = p.initial_gap + dn > 0.0 ? p.knn * factor * dn : 0.0;
    return add(add(scale(p.normal, normal_traction), scale(p.t1, p.kss * factor * ds)),
               scale(p.t2, p.ktt * factor * dt));
}

std::array<double, 9> cohesive_tangent(const CohesiveLawPoint& p, const V3& separation, double typical_length) {
    // The floor keeps the step at 1e-7 or more for lengths below 1.
    const double h = 1e-7 * std::max(1.0, typical_length);
    std::array<double, 9> k{};
    for (int j = 0; j < 3; ++j) {
        V3 plus = separation, minus = separation;
        plus[j] += h;
        minus[j] -= h;
        const V3 tp = cohesive_traction(p, plus);
        const V3 tm = cohesive_traction(p, minus);
        for (int i = 0; i < 3; ++i) k[3 * i + j] = (tp[i] - tm[i]) / (2.0 * h);
    }
    return k;
}

}  // namespace quellarion
