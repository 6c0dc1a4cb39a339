// Linear stiffness of membranes, trusses, shells and beams: the router of the
// structural stiffness assembly.
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/state_records.hpp"
#include "structural/beam_frame.hpp"
#include "structural/beam_kernel.hpp"
#include "structural/membranes.hpp"
#include "structural/shell_kernels.hpp"
#include "structural/structural_elements.hpp"
#include "structural/trusses.hpp"

namespace quellarion {

namespace {

// Turns a failed or null lookup into an exception with the caller's text, so the callers use the
// reference without a test of their own.
const Material& required_material(const Model& model, std::int32_t element_id, const char* message) {
    const Material* m = nullptr;
    if (!try_material_of_element(model, element_id, m) || m == nullptr) throw std::runtime_error(message);
    return *m;
}

// The tangent of the force routine at rest: zero displacements, empty states.
std::vector<double> tangent_at_rest(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                                    std::size_t nd) {
    // The same zero vector serves as start and trial state, so there is no displacement increment.
    // The forces and the new state are thrown away; K alone is returned.
    const std::vector<double> zero(nd, 0.0);
    const ElementState empty;
    ElementState scratch;
    std::vector<double> f(nd, 0.0), K(nd * nd, 0.0);
    structural_element_internal_force_and_tangent(ctx, model, element_id, element, zero, zero, empty, scratch,
                                                  f, K, {}, {}, true);
    return K;
}

// Prints one line per element set on stderr. The record of printed sets is static, so it lasts for
// the whole process and a second model with the same set name prints nothing. The lock covers the
// record and the printing, which keeps lines from different threads apart; the switch is tested
// before it, so a normal run takes no lock.
void composite_diagnostic(const StructuralSwitches& sw, const Model& model, const std::string& elset) {
    if (!sw.composite_debug) return;
    static std::mutex lock;
    static std::set<std::string> seen_es;
    const std::lock_guard<std::mutex> guard(lock);
    if (!seen_es.insert(elset).second) return;
    std::fprintf(stderr, "SHELLES es=%s lam=%d keys:", elset.c_str(),
                 model.shell_layers.count(elset) ? 1 : 0);
    for (const auto& [name, plies] : model.shell_layers) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
}

// Decides whether a flat-shell stiffness is replaced by the tangent of the force routine. The
// order matters: the laminate and plasticity exclusions come before the switch and hold even when
// it says always. The warp is measured when the switch settles nothing.
bool s4_takes_force_route(const StructuralSwitches& sw, const Model& model, const std::vector<BV3>& x,
                          const Material& m, const std::string& elset) {
    if (model.shell_layers.count(elset) && sw.composite_s4_without_laminate) return false;
    if (m.inelastic && !m.plastic_points.empty()) return false;
    if (sw.s4_force_route == S4ForceRoute::always) return true;
    if (sw.s4_force_route == S4ForceRoute::never) return false;
    const BV3 c = vec3::scale(vec3::add(vec3::add(x[0], x[1]), vec3::add(x[2], x[3])), 0.25);
    // The cross product of the diagonals is normal to the mean plane of the four corners.
    const BV3 nn = vec3::cross(vec3::sub(x[2], x[0]), vec3::sub(x[3], x[1]));
    double w = 0.0;
    // Parallel or zero diagonals define no plane; the warp then stays 0.
    if (vec3::norm(nn) >= 1e-30) {
        const BV3 mdir = unit3_loc(nn);
        // Largest distance of a corner from the plane through the centroid. A unit square with
        // corners alternately 0.01 above and below gives w = 0.01 and a span of 1.414, so it takes
        // the force route for a tolerance below about 0.0071.
        for (const BV3& p : x) w = std::max(w, std::abs(vec3::dot(mdir, vec3::sub(p, c))));
    }
    // Starting at 1 makes the tolerance absolute for elements smaller than one length unit.
    double span = 1.0;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) span = std::max(span, vec3::norm(vec3::sub(x[i], x[j])));
    return w > sw.s4_warp_tolerance * span;
}

std::vector<double> shell_branch(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element) {
    const Material& m = required_material(model, element_id, "壳单元无材料");
    std::vector<BV3> x;
    std::vector<std::array<double, 3>> coords;
    for (std::int32_t id : element.nodes) {
        const auto it = model.nodes.find(id);
        if (it == model.nodes.end()) throw std::runtime_error("壳单元节点不存在");
        x.push_back(it->second);
        coords.push_back(it->second);
    }
    const std::string elset = elset_of_element(model, element_id);
    const ElementTraits& tr = traits_of(element);
    if (tr.is_one_of(ElementKind::SAXA12, ElementKind::SAXA22))
        throw std::runtime_error("not implemented: stored-matrix axisymmetric shell (" + element.type + ")");
    const auto th = model.section_thicknesses.find(elset);
    // A set without a thickness is computed with 1.0.
    const double thickness = th == model.section_thicknesses.end() ? 1.0 : th->second;
    // Returns before the plies are looked at, so layers on the set do not affect these types.
    if (tr.is_one_of(ElementKind::SAX2, ElementKind::SAX1))
        return sax2_stiffness(coords, m.youngs_modulus, m.poisson_ratio, thickness);
    const bool triangle = tr.is_one_of(ElementKind::S3, ElementKind::S3R);
    const bool reduced = tr.is_one_of(ElementKind::S3R, ElementKind::S4R);
    composite_diagnostic(*ctx.structural, model, elset);
    // The node count must be tested before the call, which reads four corners. 24 is four nodes
    // with six DOFs each.
    if (tr.is(ElementKind::S4) && element.nodes.size() == 4 && !model.nlgeom &&
        s4_takes_force_route(*ctx.structural, model, x, m, elset))
        return tangent_at_rest(ctx, model, element_id, element, 24);
    const bool composite = model.shell_layers.count(elset) > 0;
    // Both pointers are set together or both null; they hand over the plies of a laminated set.
    return shell_stiffness(ctx, coords, m.youngs_modulus, m.poisson_ratio, thickness, triangle, reduced,
                           composite ? &model : nullptr, composite ? &elset : nullptr);
}

}  // namespace

std::vector<double> structural_element_stiffness(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                                 const Element& element) {
    const ElementTraits& tr = traits_of(element);
    if (tr.family == ElementFamily::membrane) {
        const std::size_t n = element.nodes.size();
        std::vector<double> f, K;
        // Evaluated at zero displacement; f is required by the call but dropped.
        membrane_kernel(model, element_id, element, std::vector<double>(3 * n, 0.0),
                        std::vector<double>(n, 0.0), false, f, &K, nullptr);
        return K;
    }
    if (tr.family == ElementFamily::truss) return truss_stiffness(model, element_id, element);
    if (tr.family == ElementFamily::shell || tr.family == ElementFamily::axisymmetric_shell)
        return shell_branch(ctx, model, element_id, element);
    if (tr.family == ElementFamily::beam) {
        const Material& m = required_material(model, element_id, "梁单元无材料");
        // Three-node beams have a closed routine of their own; a two-node beam gets the 12 x 12
        // tangent at rest.
        if (element.nodes.size() == 3) return b32_stiffness(model, element_id, element, m.youngs_modulus, m.poisson_ratio);
        return tangent_at_rest(ctx, model, element_id, element, 6 * element.nodes.size());
    }
    return {};
}

}  // namespace quellarion
