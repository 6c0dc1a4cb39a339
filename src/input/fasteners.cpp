/*
 * Replaces each fastener by non-kinematic couplings, one for each fastening point along a chain of
 * connector elements. The elements of the set are cut into chains, the nodes of a chain are paired
 * in order with the fastener's surfaces, and each node is tied to nearby surface nodes with
 * distance-based weights. Undefined properties, element sets and surfaces are refused by throwing,
 * before any coupling reaches the model.
 */
#include "input/fasteners.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck_lines.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "base/text.hpp"

namespace quellarion {
namespace {

// A fastener that names something undefined would otherwise vanish silently.
[[noreturn]] void refuse(const Model& model, const FastenerDef& f, const std::string& parameter,
                         const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_INPUT;
    d.keyword = "*FASTENER";
    d.parameter = parameter;
    // A fastener that recorded no source of its own is reported against the main deck path.
    d.source = f.source.empty() ? model.deck_path : f.source;
    d.line = f.line;
    d.detail = detail;
    throw InputError(d);
}

// Tries the name as written, then in upper case; returns null when neither exists.
const SurfaceDef* find_surface(const Model& model, const std::string& name) {
    auto it = model.surfaces.find(name);
    if (it == model.surfaces.end()) it = model.surfaces.find(ascii_upper(name));
    return it == model.surfaces.end() ? nullptr : &it->second;
}

double weight_of(const std::string& method, double r) {
    if (method == "LINEAR") return std::max(1e-4, 1.0 - r);
    if (method == "QUADRATIC") return std::max(1e-4, 1.0 - r * r);
    if (method == "CUBIC") return std::max(1e-4, 1.0 - 3.0 * r * r + 2.0 * r * r * r);
    return 1.0;
}

}  // namespace

void expand_fasteners_to_couplings(Model& model, const RawSetMap& raw_elsets) {
    std::map<std::string, std::vector<std::int32_t>> surface_cache;
    std::vector<CouplingDef> out;

    for (const FastenerDef& f : model.fasteners) {
        if (f.points.empty() || f.elset.empty()) continue;

        std::string method = "UNIFORM";
        double radius = 5.0;
        if (!f.property.empty()) {
            auto prop = model.fastener_properties.find(f.property);
            if (prop == model.fastener_properties.end()) {
                prop = model.fastener_properties.find(ascii_upper(f.property));
            }
            if (prop == model.fastener_properties.end()) {
                refuse(model, f, "PROPERTY", "未定义的 *FASTENER PROPERTY " + f.property);
            }
            method = prop->second.weighting_method;
            radius = prop->second.radius;
        }
        // Written as a negation so that NaN falls back to the default along with zero and negative
        // radii.
        if (!(radius > 0.0)) radius = 5.0;

        std::vector<std::int32_t> elements;
        try {
            elements = resolve_elset(model, raw_elsets, f.elset);
        } catch (const std::exception&) {
            refuse(model, f, "ELSET", "*FASTENER 引用未定义的单元集 " + f.elset);
        }
        // Checked ahead of the empty-set exit, so an undefined surface is refused even when the
        // set holds no elements.
        for (const std::string& s : f.points) {
            if (!find_surface(model, s)) refuse(model, f, "SURFACE", "*FASTENER 引用未定义的表面 " + s);
        }
        if (elements.empty()) continue;

        const std::size_t points = f.points.size();
        // Joining n points takes n - 1 elements, and a single point still needs one. With three
        // points, six elements make three chains of two.
        const std::size_t per_chain = std::max<std::size_t>(points > 0 ? points - 1 : 0, 1);
        const std::size_t chains = elements.size() / per_chain;
        for (std::size_t c = 0; c < chains; ++c) {
            // The first element gives both its nodes and later ones only their second, so (1,2)
            // and (2,3) yield 1, 2, 3. This relies on the set listing the elements in chain order.
            std::vector<std::int32_t> chain;
            for (std::size_t k = 0; k < per_chain; ++k) {
                auto it = model.elements.find(elements[c * per_chain + k]);
                if (it == model.elements.end() || it->second.nodes.size() < 2) continue;
                if (k == 0) chain.push_back(it->second.nodes[0]);
                chain.push_back(it->second.nodes[1]);
            }
            // An element that is missing or has fewer than two nodes leaves the chain short, and
            // the whole chain is then dropped.
            if (chain.size() < points) continue;

            for (std::size_t j = 0; j < points; ++j) {
                const std::int32_t ref = chain[j];
                auto ref_it = model.nodes.find(ref);
                if (ref_it == model.nodes.end()) continue;
                const std::string& name = f.points[j];
                // Surface nodes are gathered once per name and reused across chains and fasteners.
                auto cached = surface_cache.find(name);
                if (cached == surface_cache.end()) {
                    const SurfaceDef* surface = find_surface(model, name);
                    cached = surface_cache
                                 .emplace(name, surface ? surface_nodes(model, *surface)
                                                        : std::vector<std::int32_t>{})
                                 .first;
                }
                std::vector<std::pair<double, std::int32_t>> candidates;
                const auto& p = ref_it->second;
                for (std::int32_t n : cached->second) {
                    auto q = model.nodes.find(n);
                    if (q == model.nodes.end()) continue;
                    const double dx = q->second[0] - p[0], dy = q->second[1] - p[1],
                                 dz = q->second[2] - p[2];
                    candidates.emplace_back(std::sqrt(dx * dx + dy * dy + dz * dz), n);
                }
                if (candidates.empty()) continue;
                // Stable, so nodes at equal distance keep their surface order and the cut below is
                // repeatable.
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                std::size_t chosen = 0;
                while (chosen < candidates.size() && candidates[chosen].first <= radius) ++chosen;
                // With fewer than three nodes inside the radius, the nearest three are taken, or
                // all of them if the surface has fewer.
                if (chosen < 3) chosen = std::min<std::size_t>(3, candidates.size());
                // Stretches to the farthest chosen node so that r stays within 1. For radius 5 and
                // distances 2, 6 and 8, the scale is 8 and LINEAR weights are 0.75, 0.25 and 1e-4.
                double scale = std::max(radius, candidates[chosen - 1].first);
                if (scale <= 1e-12) scale = 1.0;

                CouplingDef coupling;
                coupling.ref_node = ref;
                coupling.kinematic = false;
                coupling.dof_mask = 63;
                // Nodes and weights run in parallel, nearest first; the weights are not normalised
                // here.
                for (std::size_t k = 0; k < chosen; ++k) {
                    coupling.nodes.push_back(candidates[k].second);
                    coupling.weights.push_back(weight_of(method, candidates[k].first / scale));
                }
                out.push_back(std::move(coupling));
            }
        }
    }
    // Appended only once every fastener is known good.
    model.couplings.insert(model.couplings.end(), std::make_move_iterator(out.begin()),
                           std::make_move_iterator(out.end()));
}

}  // namespace quellarion
