#include "static/newton/newton_line_search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

#include "assembly/triplet_assembly.hpp"
#include "static/newton/newton_convergence.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

double line_search_alpha(int iteration, double merit, double q_f, bool relaxed,
                         const std::function<double(double)>& trial,
                         const std::function<bool(double)>& penetrates) {
    if (iteration == 0 && !penetrates) return 1.0;
    double alpha = 1.0;
    double best_merit = 1e30, best_alpha = -1.0;
    for (int n = 0; n <= 28; ++n) {
        if (penetrates && penetrates(alpha)) {
            alpha *= 0.5;
            if (n >= 4 && best_merit < 1e29) return best_alpha;
            continue;
        }
        if (iteration == 0) return alpha;
        const double m = trial(alpha);
        if (std::isfinite(m) && m < best_merit) {
            best_merit = m;
            best_alpha = alpha;
        }
        if (std::isfinite(m) && m <= merit) return alpha;
        if (n == 0 && relaxed && iteration <= 2 && std::isfinite(m) && m <= std::max(1e-6 * q_f, 4.0 * merit)) {
            return alpha;
        }
        alpha *= 0.5;
        if (n >= 4 && best_merit < 1e29) return best_alpha;
    }
    return best_merit < 1e29 ? best_alpha : -1.0;
}

bool LineSearchTrials::take_full_step(const std::vector<double>& u, std::vector<double>& f_int, TripletList& K,
                                      PlasticState& trial, bool& tangent_later) {
    const bool taken = full_step_.held && full_step_.u == u;
    tangent_later = taken && tangent_later_;
    if (taken) {
        f_int = std::move(full_step_.f_int);
        K = std::move(full_step_.K);
        std::swap(trial, full_step_.state);
        std::swap(scratch_, full_step_.state);
    }
    full_step_ = FullStep{};
    return taken;
}

bool LineSearchTrials::line_search_update(const AttemptAssembly& a, const AffineConstraints& C,
                                          const PrescribedDofs& prescribed, const NewtonDofs& dofs,
                                          const NewtonContact* contact, const ContactTerms& terms,
                                          const LineSearchStart& start, const std::vector<double>& du,
                                          std::vector<double>& u, std::vector<double>& last_update, double& seconds,
                                          const RunLogger* log) {
    const std::size_t n = dofs.size();
    const int i = start.iteration;
    const double L = start.model_size;
    const std::vector<double> u_before = u;
    const auto make_trial = [&](double alpha) {
        std::vector<double> ut = u;
        for (std::size_t d = 0; d < n; ++d) {
            if (i == 0 || !dofs.prescribed[d]) ut[d] = u[d] + alpha * du[d];
        }
        place_prescribed_values(ut, prescribed, C, a.model, a.map);
        return ut;
    };
    // The contact force of the last penetration check, for the trial's residual.
    double checked_alpha = -1.0;
    std::vector<double> trial_contact;
    const auto trial_contact_force = [&](double alpha, const std::vector<double>& ut) -> const std::vector<double>& {
        if (checked_alpha != alpha) {
            trial_contact.assign(n, 0.0);
            contact->trial_penetration(ut, trial_contact);
            checked_alpha = alpha;
        }
        return trial_contact;
    };
    std::function<bool(double)> penetrates;
    if (contact && !(i == 0 && (!(terms.gap_scale > 0.0) || !start.prescribed_ok))) {
        const double limit = contact_trial_penetration_limit(terms, start.penetration);
        penetrates = [&, limit](double alpha) {
            const std::vector<double> ut = make_trial(alpha);
            trial_contact.assign(n, 0.0);
            const double p = contact->trial_penetration(ut, trial_contact);
            checked_alpha = alpha;
            return p > limit;
        };
    }
    const auto trial_merit = [&](double alpha) {
        const std::vector<double> ut = make_trial(alpha);
        // The assembly starts it from the committed state.
        PlasticState& scratch = scratch_;
        std::vector<double> ft(n, 0.0);
        TripletList none;
        const bool keep = reuse_full_step_ && alpha == 1.0;
        // A shorter step is not the next iterate's: the full step's tangent goes.
        if (!keep) full_step_ = FullStep{};
        const bool with_tangent = keep && !tangent_later_;
        try {
            a.assemble(C, ut, scratch, ft, with_tangent ? full_step_.K : none, with_tangent);
        } catch (const std::domain_error&) {
            full_step_ = FullStep{};
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (keep) {
            full_step_.held = true;
            full_step_.u = ut;
            full_step_.f_int = ft;
            std::swap(full_step_.state, scratch);
        }
        if (contact) {
            const std::vector<double>& fc = trial_contact_force(alpha, ut);
            for (std::size_t d = 0; d < n; ++d) ft[d] -= fc[d];
        }
        std::vector<double> rt(n), rt_aff;
        for (std::size_t d = 0; d < n; ++d) rt[d] = start.f_load[d] - ft[d];
        apply_affine_load(C, rt, rt_aff);
        double rf = 0.0, rm = 0.0;
        residual_maxima(rt_aff, start.touched, dofs, rf, rm);
        return std::max(rf, rm / L);
    };
    auto t0 = std::chrono::steady_clock::now();
    const double alpha = line_search_alpha(i, start.merit, start.q_f, start.relaxed, trial_merit, penetrates);
    seconds += seconds_since(t0);
    if (alpha < 0.0) {
        log_line(log, 1, "  [Newton] line search exhausted without valid trial");
        return false;
    }
    t0 = std::chrono::steady_clock::now();
    u = make_trial(alpha);
    seconds += seconds_since(t0);
    for (std::size_t d = 0; d < n; ++d) last_update[d] = u[d] - u_before[d];
    return true;
}

}  // namespace quellarion
