// Internal force, tangent and new state of one structural element: the router
// of the Newton assembly, with the end-release path of beams and the
// difference tangent of plastic S4 shells under NLGEOM.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/state_records.hpp"
#include "structural/beam_frame.hpp"
#include "structural/beam_kernel.hpp"
#include "structural/beam_releases.hpp"
#include "structural/membranes.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/structural_elements.hpp"
#include "structural/trusses.hpp"

namespace quellarion {

namespace {

// The two linear routes differ only in the DOFs per node handed to linear_path, 3 or 6.
enum class Route { membrane, linear3, linear6, plastic_shell, beam, truss };

Route route_of(const Element& element) {
    switch (traits_of(element).family) {
        case ElementFamily::membrane: return Route::membrane;
        case ElementFamily::axisymmetric_shell: return Route::linear6;
        case ElementFamily::beam: return Route::beam;
        case ElementFamily::truss: return Route::truss;
        // Shells with more than four nodes respond linearly with 6 DOFs per node; those with up to
        // four go to the layered plastic kernel. An 8-node shell is therefore linear6 and a 4-node
        // one plastic_shell.
        case ElementFamily::shell: return element.nodes.size() > 4 ? Route::linear6 : Route::plastic_shell;
        default: return Route::linear3;
    }
}

// Computes f = K u from the constant stiffness and copies the old state unchanged, since this
// response has no history. K_t is filled whether or not the caller wants a tangent.
void linear_path(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element, std::size_t dpn,
                 const std::vector<double>& u_trial, const ElementState& state_old,
                 ElementState& state_new, std::vector<double>& f_int, std::vector<double>& K_t) {
    const std::vector<double> K = structural_element_stiffness(ctx, model, element_id, element);
    const std::size_t n = dpn * element.nodes.size();
    f_int.assign(n, 0.0);
    K_t = K;
    // A stiffness smaller than n x n leaves the force at zero, and displacements beyond the end of
    // u_trial count as zero.
    if (n > 0 && K.size() >= n * n)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n && j < u_trial.size(); ++j) f_int[i] += K[i * n + j] * u_trial[j];
    state_new = state_old;
}

// Decides whether the kernel's tangent gets difference columns. It must be asked after the kernel
// has run, because it tests the size of K_t: 4 nodes with 6 DOFs give 24 displacements and 24 * 24
// = 576 entries.
bool plastic_s4_difference_tangent(const Model& model, std::int32_t element_id, const Element& element,
                                   const std::vector<double>& u_trial, const std::vector<double>& K_t,
                                   bool want_tangent) {
    if (!want_tangent || !model.nlgeom || !traits_of(element).is(ElementKind::S4)) return false;
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) return false;
    // Elastic materials, and inelastic ones without plastic points, keep the kernel's own tangent.
    if (!(m->inelastic && !m->plastic_points.empty())) return false;
    return u_trial.size() == 24 && K_t.size() == 576;
}

// The kernel receives temperature changes from the initial state, not over the increment:
// initially 20 and now 120 gives dT = 100. A node without an initial temperature starts from 0,
// and one without a current temperature gets dT = 0.
void membrane_path(const Model& model, std::int32_t element_id, const Element& element,
                   const std::vector<double>& u_trial, ElementState& state_new, std::vector<double>& f_int,
                   std::vector<double>& K_t, const std::vector<double>& temperatures, bool want_tangent) {
    std::vector<double> dT(element.nodes.size(), 0.0);
    for (std::size_t i = 0; i < element.nodes.size(); ++i) {
        const auto it = model.initial_temperatures.find(element.nodes[i]);
        const double t0 = it == model.initial_temperatures.end() ? 0.0 : it->second;
        if (i < temperatures.size()) dT[i] = temperatures[i] - t0;
    }
    // A null tangent pointer tells the kernel that none is wanted, so K_t is then not filled here.
    membrane_kernel(model, element_id, element, u_trial, dT, model.nlgeom, f_int, want_tangent ? &K_t : nullptr,
                    &state_new.point_states);
}

}  // namespace

void structural_element_internal_force_and_tangent(
    const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element, const std::vector<double>& u_start,
    const std::vector<double>& u_trial, const ElementState& state_old, ElementState& state_new,
    std::vector<double>& f_int, std::vector<double>& K_t, const std::vector<double>& temperatures,
    const std::vector<double>& temperature_increments, bool want_tangent) {
    switch (route_of(element)) {
        case Route::membrane:
            membrane_path(model, element_id, element, u_trial, state_new, f_int, K_t, temperatures, want_tangent);
            return;
        case Route::linear3:
            linear_path(ctx, model, element_id, element, 3, u_trial, state_old, state_new, f_int, K_t);
            return;
        case Route::linear6:
            linear_path(ctx, model, element_id, element, 6, u_trial, state_old, state_new, f_int, K_t);
            return;
        case Route::truss:
            truss_internal_force(model, element_id, element, u_start, u_trial, state_old, state_new, f_int, K_t,
                                 temperatures, temperature_increments);
            return;
        case Route::plastic_shell: {
            // Runs first because it supplies the force, the new state and a full tangent; the
            // differences below replace only some columns of that tangent.
            shell_element_plastic_internal(ctx, model, element_id, element, u_start, u_trial, state_old, state_new,
                                           f_int, K_t, temperatures, temperature_increments, want_tangent);
            if (!plastic_s4_difference_tangent(model, element_id, element, u_trial, K_t, want_tangent)) return;
            const BV3 X0 = model.nodes.at(element.nodes[0]);
            double L = 0.0;
            // Largest distance from the first node to the other three, used as the length scale of
            // the difference step.
            for (std::size_t k = 1; k < 4; ++k) L = std::max(L, vec3::norm(vec3::sub(model.nodes.at(element.nodes[k]), X0)));
            // The trials' force from one set-up of the element (each trial's
            // state is written whole, so one scratch state serves them all).
            LayeredShellForce force_at(ctx, model, element_id, element, u_start, state_old, temperatures,
                                       temperature_increments);
            for (std::size_t k = 0; k < 24; ++k) {
                // Only translations are differenced (k = 0, 1, 2, 6, 7, 8 and so on, 12 columns);
                // rotation columns keep the kernel's values.
                if (k % 6 > 2) continue;
                // With L = 2 and a displacement of 0.01, h = 2e-6. The 1e-12 term keeps h above
                // zero even for a degenerate element at rest.
                const double h = 1e-6 * std::max({1e-12, std::abs(u_trial[k]), L});
                std::vector<double> up = u_trial, um = u_trial, fp, fm;
                up[k] += h;
                um[k] -= h;
                force_at.force(up, fp);
                force_at.force(um, fm);
                for (std::size_t l = 0; l < 24 && l < fp.size() && l < fm.size(); ++l)
                    K_t[l * 24 + k] = (fp[l] - fm[l]) / (2.0 * h);
            }
            return;
        }
        case Route::beam: {
            if (element.end_releases[0] == 0 && element.end_releases[1] == 0) {
                beam_element_plastic_internal(model, element_id, element, u_start, u_trial, state_old, state_new,
                                              f_int, K_t, temperatures, temperature_increments, want_tangent);
                return;
            }
            // The copy has its releases cleared so that the recursive calls take the branch above;
            // passing element itself would recurse without end.
            Element plain = element;
            plain.end_releases = {0, 0};
            const std::vector<double> zero(12, 0.0);
            const ElementState empty;
            ElementState scratch;
            std::vector<double> f0, K0;
            // K0 is the tangent of the unreleased beam at zero displacement and from an empty
            // state, so a released beam responds linearly, with neither state_old nor temperatures
            // entering.
            structural_element_internal_force_and_tangent(ctx, model, element_id, plain, zero, zero, empty, scratch, f0,
                                                          K0, {}, {}, true);
            // Works on a copy because beam_release_operator takes it along with K0, and the call
            // below then uses it as the beam's displacement.
            std::vector<double> body = u_trial;
            K_t = beam_release_operator(model, element_id, element, K0, body);
            std::vector<double> f1, K1;
            // Made for state_new alone; f1 and K1 are discarded.
            structural_element_internal_force_and_tangent(ctx, model, element_id, plain, zero, body, empty, state_new,
                                                          f1, K1, {}, {}, false);
            f_int.assign(12, 0.0);
            // The force comes from the same K_t that is returned, so force and tangent agree
            // exactly. K_t is needed here even when want_tangent is false.
            for (std::size_t i = 0; i < 12; ++i)
                for (std::size_t j = 0; j < 12 && j < u_trial.size(); ++j) f_int[i] += K_t[12 * i + j] * u_trial[j];
            return;
        }
    }
}

// Holds the constructor arguments as references, plus scratch outputs reused from call to call.
struct StructuralForceAt::Impl {
    const KernelContext& ctx;
    const Model& model;
    std::int32_t element_id;
    const Element& element;
    const std::vector<double>& ue_start;
    const ElementState& old_state;
    const std::vector<double>& X;
    const std::vector<double>& Y;
    // Filled only for the plastic shell route; being empty is what sends operator() through the
    // router.
    std::optional<LayeredShellForce> shell;
    ElementState scratch_state;
    std::vector<double> scratch_k;
};

StructuralForceAt::StructuralForceAt(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                     const Element& element, const std::vector<double>& ue_start,
                                     const ElementState& old_state, const std::vector<double>& X,
                                     const std::vector<double>& Y)
    : impl_(new Impl{ctx, model, element_id, element, ue_start, old_state, X, Y, std::nullopt, {}, {}}) {
    if (route_of(element) == Route::plastic_shell)
        impl_->shell.emplace(ctx, model, element_id, element, ue_start, old_state, X, Y);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
StructuralForceAt::~StructuralForceAt() = default;

void StructuralForceAt::operator()(const std::vector<double>& ue, std::vector<double>& fe) {
    Impl& m = *impl_;
    if (m.shell) {
        m.shell->force(ue, fe);
        return;
    }
    // Starts from the same old_state at each call, so trials do not build on one another. The
    // scratch members are overwritten, which means one object must not be called from several
    // threads at once.
    structural_element_internal_force_and_tangent(m.ctx, m.model, m.element_id, m.element, m.ue_start, ue,
                                                  m.old_state, m.scratch_state, fe, m.scratch_k, m.X, m.Y, false);
}

}  // namespace quellarion
