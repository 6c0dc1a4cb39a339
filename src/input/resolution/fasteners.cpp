/*
 * Turns fasteners into distributing couplings between the nodes of an element chain and nearby
 * nodes of the surfaces it fastens. For each fastener the weighting and radius are settled, the
 * element set is resolved and cut into chains, and the j-th chain node is matched with the j-th
 * named surface. Undefined names throw, while elements or points that cannot be used become model
 * warnings. Surfaces, elements and node coordinates must already be in the model.
 */
#include "input/resolution/fasteners.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/checks/rejection_policy.hpp"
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
    // A fastener without a source of its own is reported against the deck path.
    d.source = f.source.empty() ? model.deck_path : f.source;
    d.line = f.line;
    d.detail = detail;
    throw InputError(d);
}

// What the expansion passes over, as its rule says, is said at the *FASTENER line.
void warn(Model& model, const FastenerDef& f, const std::string& text) {
    InputWarning w;
    w.keyword = "*FASTENER";
    w.source = f.source.empty() ? model.deck_path : f.source;
    w.line = f.line;
    w.message = "输入文件第 " + deck_line_text(f.line) + " 行 *FASTENER（ELSET=" + f.elset + "）" + text;
    model.warnings.push_back(std::move(w));
}

// The name as written is tried before its upper-cased form, so an exact match wins. The pointer
// refers into model.surfaces; nullptr means that neither spelling exists.
const SurfaceDef* find_surface(const Model& model, const std::string& name) {
    auto it = model.surfaces.find(name);
    if (it == model.surfaces.end()) it = model.surfaces.find(ascii_upper(name));
    return it == model.surfaces.end() ? nullptr : &it->second;
}

// r is the distance from the chain node divided by the scale, from 0 to 1. At r = 0.5 LINEAR gives
// 0.5, QUADRATIC 0.75 and CUBIC 1 - 0.75 + 0.25 = 0.5. These three formulas fall to 0 at r = 1,
// where the floor of 1e-4 keeps the weight positive. Any other method, UNIFORM included, gives 1.
double weight_of(const std::string& method, double r) {
    if (method == "LINEAR") return std::max(1e-4, 1.0 - r);
    if (method == "QUADRATIC") return std::max(1e-4, 1.0 - r * r);
    if (method == "CUBIC") return std::max(1e-4, 1.0 - 3.0 * r * r + 2.0 * r * r * r);
    return 1.0;
}

}  // namespace

void expand_fasteners_to_couplings(Model& model, const RawSetMap& raw_elsets) {
    // Keyed by the name as the fastener spells it. A surface's node list does not depend on the
    // chain node, so it is collected once and reused across chains and fasteners.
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
        // Written as a negation so that NaN falls back to 5.0 together with zero and negative
        // radii.
        if (!(radius > 0.0)) radius = 5.0;

        std::vector<std::int32_t> elements;
        try {
            elements = resolve_elset(model, raw_elsets, f.elset);
        } catch (const std::exception&) {
            refuse(model, f, "ELSET", "*FASTENER 引用未定义的单元集 " + f.elset);
        }
        // Checked ahead of the chains, so an undefined surface is refused even when the element
        // set is empty or its chains are too short.
        for (const std::string& s : f.points) {
            if (!find_surface(model, s)) refuse(model, f, "SURFACE", "*FASTENER 引用未定义的表面 " + s);
        }
        if (elements.empty()) {
            warn(model, f, "的单元集没有单元，该紧固件不生成任何耦合");
            continue;
        }

        const std::size_t points = f.points.size();
        // Linking n surfaces takes n - 1 elements; a single surface still takes one element, of
        // which just the first node is used. Three surfaces and five elements give 2 per chain,
        // two chains and one element left over.
        const std::size_t per_chain = std::max<std::size_t>(points > 0 ? points - 1 : 0, 1);
        const std::size_t chains = elements.size() / per_chain;
        if (elements.size() % per_chain != 0) {
            warn(model, f, "的单元集有 " + std::to_string(elements.size()) + " 个单元，不是每条链 " +
                               std::to_string(per_chain) + " 个单元的整数倍：末尾 " +
                               std::to_string(elements.size() % per_chain) + " 个单元不组成链，不生成耦合");
        }
        for (std::size_t c = 0; c < chains; ++c) {
            std::vector<std::int32_t> chain;
            for (std::size_t k = 0; k < per_chain; ++k) {
                auto it = model.elements.find(elements[c * per_chain + k]);
                if (it == model.elements.end() || it->second.nodes.size() < 2) continue;
                // The first element gives both its nodes and each later one its second, so k
                // elements give k + 1 nodes. Element order in the set and node order in the
                // element therefore decide which node meets which surface.
                if (k == 0) chain.push_back(it->second.nodes[0]);
                chain.push_back(it->second.nodes[1]);
            }
            // An element skipped above leaves the chain short of the surface count, so a chain
            // with a gap ends here instead of pairing later nodes with the wrong surfaces.
            if (chain.size() < points) {
                warn(model, f, "的第 " + std::to_string(c + 1) + " 条链（从单元 " +
                                   std::to_string(elements[c * per_chain]) + " 起）只有 " +
                                   std::to_string(chain.size()) + " 个节点，少于 " + std::to_string(points) +
                                   " 个表面，该链不生成耦合");
                continue;
            }

            for (std::size_t j = 0; j < points; ++j) {
                const std::int32_t ref = chain[j];
                auto ref_it = model.nodes.find(ref);
                if (ref_it == model.nodes.end())
                    refuse(model, f, "ELSET", "*FASTENER 单元集 " + f.elset + " 的链节点 " + std::to_string(ref) +
                                                  " 没有定义坐标");
                const std::string& name = f.points[j];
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
                if (candidates.empty()) {
                    warn(model, f, "的表面 " + name + " 没有节点，链节点 " + std::to_string(ref) +
                                       " 不生成耦合");
                    // Just this point is dropped; the chain's other surfaces still get their
                    // couplings.
                    continue;
                }
                // Stable, so nodes at equal distance keep the order in which the surface lists
                // them.
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                std::size_t chosen = 0;
                while (chosen < candidates.size() && candidates[chosen].first <= radius) ++chosen;
                // Too few nodes within the radius: take the three nearest, or all of them when the
                // surface has fewer.
                if (chosen < 3) chosen = std::min<std::size_t>(3, candidates.size());
                // Stretching the scale to the farthest chosen node keeps the ratio at or below 1.
                // With radius 5 and distances 2, 6 and 8, one node is in reach, three are taken
                // and the scale is 8, so LINEAR gives 0.75, 0.25 and 1e-4. The index is valid
                // because candidates is not empty, which makes chosen at least 1.
                double scale = std::max(radius, candidates[chosen - 1].first);
                // Happens with a tiny radius and chosen nodes that coincide with the chain node;
                // it avoids dividing by almost zero.
                if (scale <= 1e-12) scale = 1.0;

                CouplingDef coupling;
                coupling.ref_node = ref;
                coupling.kinematic = false;
                coupling.dof_mask = 63;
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
