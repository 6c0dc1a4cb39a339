/*
 * Assembles the force balance of a Newton iterate and the tangent that belongs to it, each step
 * adding to the same force vectors and triplet list. Assembly fills the internal force and K from
 * the attempt's committed state; follower pressures, turning arms and viscous damping then add
 * their shares. Order matters: the turning arms read the difference of internal and external force
 * as it stands when they are called, the damping is sized from the diagonal already in K, and the
 * reduction sees only what was added before it.
 */
#include "static/newton/newton_residual.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "assembly/coupling_constraints.hpp"
#include "assembly/follower_pressure.hpp"
#include "assembly/triplet_assembly.hpp"

namespace quellarion {

void AttemptAssembly::assemble(const AffineConstraints& C, const std::vector<double>& u, PlasticState& trial,
                               std::vector<double>& f_int, TripletList& K, bool with_tangent) const {
    // Without the tangent, K is neither cleared nor given room here. Clearing comes before
    // reserving so that growing the list copies no old entries.
    if (with_tangent && tangent_room != nullptr) {
        K.clear();
        K.reserve(tangent_slack(map.ndof) + plan.tangent_bound + *tangent_room);
    }
    assemble_internal_force_and_tangent_trips(kernels, model, map, C, u_start, u, committed, trial, f_int, K, lam_end,
                                              dlam, with_tangent, model.nlgeom, nullptr, &plan);
}

void AttemptAssembly::tangent(const AffineConstraints& C, const std::vector<double>& u, TripletList& K) const {
    K.clear();
    if (tangent_room != nullptr) K.reserve(tangent_slack(map.ndof) + plan.tangent_bound + *tangent_room);
    assemble_differenced_tangent_trips(kernels, model, map, C, u_start, u, committed, K, lam_end, dlam, model.nlgeom,
                                       plan);
}

bool assemble_iterate(const AttemptAssembly& a, const AffineConstraints& C, const PrescribedDofs& prescribed,
                      const NewtonDofs& dofs, bool backtrack_allowed, std::vector<double>& u, PlasticState& trial,
                      std::vector<double>& f_int, TripletList& K, const RunLogger* log) {
    // At most two assemblies run: a second std::domain_error finds backtracked set and fails the
    // iteration. Other exceptions pass through to the caller.
    for (bool backtracked = false;;) {
        try {
            a.assemble(C, u, trial, f_int, K, true);
            return true;
        } catch (const std::domain_error& e) {
            if (!a.model.nlgeom || backtracked || !backtrack_allowed) {
                log_line(log, 1, std::string("  Invalid Newton configuration: ") + e.what());
                return false;
            }
            log_line(log, 1, std::string("  NLGEOM Newton J backtrack: ") + e.what());
            backtrack_invalid_configuration(a, C, prescribed, dofs, u, trial, f_int, K);
            backtracked = true;
        }
    }
}

void backtrack_invalid_configuration(const AttemptAssembly& a, const AffineConstraints& C,
                                     const PrescribedDofs& prescribed, const NewtonDofs& dofs,
                                     std::vector<double>& u, PlasticState& trial, std::vector<double>& f_int,
                                     TripletList& K) {
    const std::size_t n = dofs.size();
    for (std::size_t d = 0; d < n; ++d) {
        // A free DOF that started at 1.0 and stands at 1.8 goes to 1.4. Prescribed DOFs are
        // skipped, as halving would take them off their values.
        if (!dofs.prescribed[d]) u[d] = a.u_start[d] + 0.5 * (u[d] - a.u_start[d]);
    }
    place_prescribed_values(u, prescribed, C, a.model, a.map);
    // The assembly that threw may have stepped some elements already, so nothing of its trial
    // state is kept.
    trial = a.committed;
    f_int.assign(n, 0.0);
    K.clear();
}

bool add_follower_pressures(const Model& model, const DofMap& map, const AffineConstraints& C,
                            const std::vector<double>& u, std::vector<double>& f_load, TripletList& K) {
    bool unsymmetric = false;
    TripletList follower;
    for (const FacePressure& p : model.face_pressures) {
        add_follower_face_pressure_load(f_load, follower, unsymmetric, model, map, p, u);
    }
    // The tangent is the derivative of f_int - f_load, so the stiffness of a load enters with a
    // minus sign.
    for (const Triplet& t : follower) C.add_to_triplets(K, t.row, t.col, -t.value);
    return unsymmetric && !follower.empty();
}

void add_turning_arm_terms(const Model& model, const DofMap& map, const AffineConstraints& C,
                           const std::vector<double>& u, IterateResidual& r) {
    const std::size_t n = r.f_load.size();
    std::vector<double> passed(n);
    // This is the residual with its sign turned, so f_int must already be assembled and f_load
    // complete.
    for (std::size_t d = 0; d < n; ++d) passed[d] = r.f_int[d] - r.f_load[d];
    add_turning_arm_stiffness(model, map, C, u, passed, r.K);
}

bool fallback_stabilization(int cutbacks, bool direct_step, const Model& model, bool constraints_turn,
                            bool has_springs) {
    return cutbacks > 0 && direct_step && model.nlgeom && model.contact_pairs.empty() &&
           (constraints_turn || has_springs);
}

ViscousStabilization stabilize_residual(TripletList& K, std::vector<double>& f_int, const std::vector<double>& f_load,
                                        const std::vector<double>& u, const std::vector<double>& u_start,
                                        const std::vector<double>& u_accepted, const AffineConstraints& C,
                                        double dt, bool with_step_stabilize, double factor, double allsdtol) {
    ViscousStabilization out;
    const std::size_t n = f_int.size();
    // Written as a negation so that a NaN dt also returns the empty result, with K and f_int
    // unchanged.
    if (!(dt > 0.0) || n == 0) return out;
    std::vector<double> kd(n, 0.0);
    for (const Triplet& t : K) {
        // A triplet list may hold several entries for one diagonal position, so they are summed.
        // Collecting them first also keeps the damping added to K below out of its own scale.
        if (t.row == t.col && t.row >= 0 && static_cast<std::size_t>(t.row) < n) kd[static_cast<std::size_t>(t.row)] += t.value;
    }
    double s = 0.0002;
    if (with_step_stabilize) {
        s = factor >= 0.0 ? factor : 0.0;
        // A tolerance of 1e-16 or less turns the scaling off and leaves the given factor as it is.
        if (allsdtol > 1e-16) {
            double v2 = 0.0, f2 = 0.0;
            for (std::size_t d = 0; d < n; ++d) {
                if (!(kd[d] > 0.0)) continue;
                const double v = kd[d] * s * (u[d] - u_accepted[d]) / dt;
                v2 += v * v;
                f2 += f_load[d] * f_load[d];
            }
            const double vn = std::sqrt(v2), fn = std::max(std::sqrt(f2), 1e-30);
            // The viscous force is linear in s, so one scaling meets the limit: with vn = 50, fn =
            // 100 and allsdtol = 0.05 the limit is 5, and s shrinks to a tenth.
            if (vn > allsdtol * fn) s *= allsdtol * fn / vn;
        }
    }
    out.c_over_dt.assign(n, 0.0);
    for (std::size_t d = 0; d < n; ++d) {
        if (!(kd[d] > 0.0)) continue;
        // For a diagonal of 1000, s = 0.0002 and dt = 0.1, c is 2; a DOF 0.01 away from u_start
        // then gets a force of 0.02.
        const double c = kd[d] * s / dt;
        out.c_over_dt[d] = c;
        f_int[d] += c * (u[d] - u_start[d]);
        C.add_to_triplets(K, static_cast<int>(d), static_cast<int>(d), c);
    }
    return out;
}

void reduce_residual(const AffineConstraints& C, IterateResidual& r, double& constraint_seconds) {
    const std::size_t n = r.f_load.size();
    r.residual.assign(n, 0.0);
    for (std::size_t d = 0; d < n; ++d) r.residual[d] = r.f_load[d] - r.f_int[d];
    const auto t0 = std::chrono::steady_clock::now();
    apply_affine_load(C, r.residual, r.r_aff);
    constraint_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace quellarion
