/*
 * Resolves the section data of a truss or beam through its element set, and lists the sets whose
 * results rest on a default. The lookup fills the values in an order where later defaults build on
 * earlier ones. The warning pass calls the same lookup for each line element with a material, so
 * it judges the section the kernels use.
 */
#include "structural/structural_sections.hpp"

#include <map>
#include <set>

#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "model/section_lookup.hpp"

namespace quellarion {

StructuralSection structural_section(const Model& model, std::int32_t element_id) {
    StructuralSection s;
    s.elset = elset_of_element(model, element_id);
    if (const double* a = find_section_value(model.section_areas, s.elset)) {
        s.area = *a;
        s.area_given = true;
    }
    if (const double* v = find_section_value(model.beam_i11, s.elset)) {
        s.i11 = *v;
        s.i11_given = true;
    }
    // I11 must be settled before I22 and J, which fall back on it. An area of 2 alone gives I11 =
    // I22 = 4 / 12.566 = 0.318 and J = 0.637, the values of a solid circle. The negated test also
    // replaces a NaN.
    if (!(s.i11 > 0.0)) s.i11 = s.area * s.area / kFourPi;
    if (const double* v = find_section_value(model.beam_i22, s.elset)) s.i22 = *v;
    if (!(s.i22 > 0.0)) s.i22 = s.i11;
    if (const double* v = find_section_value(model.beam_torsion_constant, s.elset)) s.torsion = *v;
    if (!(s.torsion > 0.0)) s.torsion = s.i11 + s.i22;
    if (const auto* n = find_section_value(model.beam_n1, s.elset)) s.n1 = *n;
    if (const std::string* shape = find_section_value(model.beam_shapes, s.elset)) s.shape = *shape;
    s.profile = find_section_value(model.beam_profiles, s.elset);
    return s;
}

std::vector<InputWarning> structural_section_warnings(const Model& model) {
    std::vector<InputWarning> out;
    std::set<std::string> seen, seen_b32;
    // One index for the whole pass: a scan per element would be quadratic.
    const ElementPropertyScope scope(model, true);
    for (const auto& [id, e] : model.elements) {
        const ElementTraits& traits = traits_of(e);
        const bool truss = traits.family == ElementFamily::truss;
        const bool beam = traits.family == ElementFamily::beam;
        if (!truss && !beam) continue;
        const Material* material = nullptr;
        // Skipped before the set is marked as seen, so a later element of the same set that has a
        // material can still raise the warnings.
        if (!try_material_of_element(model, id, material) || material == nullptr) continue;
        const StructuralSection s = structural_section(model, id);
        InputWarning w;
        w.keyword = "*ELEMENT";
        w.source = e.source;
        w.line = e.line;
        // B32 keeps its own record of sets and is tested first; otherwise another element type
        // earlier in the same set would suppress this message.
        if (traits.is(ElementKind::B32) && seen_b32.insert(s.elset).second) {
            w.message = "单元集 " + s.elset + " 的 B32 单元不输出应变和应力（节点值为零）";
            out.push_back(w);
        }
        if (!seen.insert(s.elset).second) continue;
        if (!s.area_given) {
            w.message = "单元集 " + s.elset + " 没有截面面积，按 1.0 计算";
            out.push_back(w);
        }
        if (beam && !s.i11_given) {
            w.message = "单元集 " + s.elset + " 没有截面惯性矩，按圆截面 A^2/(4 pi) 计算";
            out.push_back(w);
        }
    }
    return out;
}

}  // namespace quellarion
