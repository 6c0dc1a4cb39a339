/*
 * Finishes constraint records held back while the deck was read: references become model node ids,
 * element-set couplings and fasteners become coupling definitions, and constraints that a heat run
 * would not apply are refused. The phases work on the shared parse state and its model, so the raw
 * sets, instance maps and flattened mesh must be complete before they run. A bad reference ends
 * the run with a diagnostic instead of leaving a weaker constraint.
 */
#include "input/resolution/constraints.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/resolution/constraint_references.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/fasteners.hpp"
#include "input/resolution/sets.hpp"
#include "model/built_kernels.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

void phase_distributing_couplings(ParseState& state) {
    Model& model = state.model;
    for (const PendingDistCoupling& p : state.pending_dist_couplings) {
        std::vector<std::int32_t> elements;
        try {
            elements = resolve_elset(model, state.raw_elsets, p.elset);
        } catch (const std::exception&) {
            refuse_constraint(state, "*DISTRIBUTING COUPLING", "ELSET", p.site,
                              "*DISTRIBUTING COUPLING 引用未定义的单元集 " + p.elset);
        }
        // Zero marks that no reference node was found. The search stops at the first listed
        // element that exists and has nodes; if that element's first node is undefined, the record
        // is refused and no later element is tried.
        std::int32_t ref = 0;
        for (std::int32_t id : elements) {
            const auto it = model.elements.find(id);
            if (it == model.elements.end() || it->second.nodes.empty()) continue;
            ref = it->second.nodes.front();
            break;
        }
        if (ref == 0 || model.nodes.count(ref) == 0)
            refuse_constraint(state, "*DISTRIBUTING COUPLING", "ELSET", p.site,
                              "*DISTRIBUTING COUPLING 的单元集 " + p.elset + " 中没有可作参考节点的单元节点");
        CouplingDef c;
        c.ref_node = ref;
        c.kinematic = false;
        c.dof_mask = 0x3F;
        // Exactly one id is added for each written node, in the same order, so the weights copied
        // below keep their positions.
        for (std::int32_t node : p.nodes)
            c.nodes.push_back(
                constraint_nodes(state, "*DISTRIBUTING COUPLING", std::to_string(node), p.site).front());
        c.weights = p.weights;
        // Appending leaves earlier positions unchanged, so coupling indices held by other pending
        // records stay valid.
        model.couplings.push_back(std::move(c));
    }
}

void phase_fasteners(ParseState& state) { expand_fasteners_to_couplings(state.model, state.raw_elsets); }

// The coupled nodes of each line, in ascending id with their DOF masks
// OR-ed; written numbers follow any move of flattening, and every node and
// set must exist.
void phase_coupling_references(ParseState& state) {
    Model& model = state.model;
    for (const PendingCouplingRef& p : state.pending_coupling_refs) {
        CouplingDef& c = model.couplings.at(p.coupling);
        const std::string keyword = c.surface.empty() ? "*KINEMATIC COUPLING" : "*COUPLING";
        c.ref_node = constraint_nodes(state, keyword, p.ref, p.site, "REF NODE").front();
        if (!c.surface.empty()) {
            const auto s = model.surfaces.find(c.surface);
            if (s == model.surfaces.end())
                refuse_constraint(state, keyword, "SURFACE", p.site, keyword + " 引用未定义的表面 " + c.surface);
            if (surface_nodes(model, s->second).empty())
                refuse_constraint(state, keyword, "SURFACE", p.site, keyword + " 的表面 " + c.surface + " 不含任何节点");
        }
        // A coupling that lists no nodes or node sets of its own is left as it is, with only its
        // reference node updated and its surface checked.
        if (c.nodes.empty() && c.pending_nsets.empty()) continue;
        // Merging through a map removes duplicates and sorts by id. A node listed with mask 0x01
        // that is also in a set with mask 0x06 ends up once, with 0x07.
        std::map<std::int32_t, std::uint8_t> table;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            // Entries beyond the end of the mask list take the mask of the whole coupling.
            const std::uint8_t mask = i < c.node_masks.size() ? c.node_masks[i] : c.dof_mask;
            table[constraint_nodes(state, keyword, std::to_string(c.nodes[i]), p.site).front()] |= mask;
        }
        for (std::size_t k = 0; k < c.pending_nsets.size(); ++k) {
            const std::uint8_t mask = k < c.pending_nset_masks.size() ? c.pending_nset_masks[k] : c.dof_mask;
            for (std::int32_t n : constraint_nodes(state, keyword, c.pending_nsets[k], p.site)) table[n] |= mask;
        }
        // Cleared only now, because the loops above still read the written numbers and masks.
        // After the refill both lists have equal length and match by position.
        c.nodes.clear();
        c.node_masks.clear();
        for (const auto& [node, mask] : table) {
            c.nodes.push_back(node);
            c.node_masks.push_back(mask);
        }
        c.pending_nsets.clear();
        c.pending_nset_masks.clear();
    }
}

namespace {

// Couplings are not told apart by keyword: any keyword other than the tie and embedding ones
// counts as having records once the model holds a coupling of whatever kind.
bool has_records(const Model& model, const std::string& keyword) {
    if (keyword == "*TIE") return !model.ties.empty();
    if (keyword == "*EMBEDDED ELEMENT" || keyword == "*EMBEDDED NODE") return !model.embeds.empty();
    return !model.couplings.empty();
}

}  // namespace

void refuse_unsolved_constraints(const ParseState& state) {
    if (state.keep_unsolved_records) return;
    // A static run builds ties, couplings and embedded elements as exact lines
    // (under NLGEOM rebuilt about every iterate). The conduction solver couples
    // tied temperatures itself but applies no other constraint.
    if (!heat_kernels_apply(state.model, final_element_types(state))) return;
    for (const UnsolvedConstraintSite& s : state.unsolved_constraint_sites) {
        // Ties pass because the conduction solver handles them, and a keyword that left no record
        // in the model has nothing to be ignored.
        if (s.keyword == "*TIE" || !has_records(state.model, s.keyword)) continue;
        InputDiagnostic d;
        d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
        d.keyword = s.keyword;
        // A site without a file name belongs to the main deck. The throw ends the loop, so only
        // the first offending site is reported.
        d.source = s.site.source.empty() ? state.deck_path : s.site.source;
        d.line = s.site.line;
        d.detail = "传热分析不施加 " + s.keyword + " 约束，不能忽略约束继续求解";
        throw InputError(std::move(d));
    }
}

}  // namespace quellarion
