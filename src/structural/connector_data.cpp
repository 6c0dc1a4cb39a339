/*
 * Gathers what the model says about one two-node connector into a single working record. The
 * element's set name leads to a connector section or, failing that, to a name in the
 * section-material table. From there come the connection types, the behaviour and the orientation.
 * The types decide which of the six components are held, the behaviour adds stiffness, damping,
 * tables and stops, and a held component without a stiffness of its own gets a penalty. Reference
 * values of the components are then read from the filled record.
 */
#include "structural/connector_data.hpp"

#include <cmath>

#include "base/vec3.hpp"
#include "base/text.hpp"
#include "model/element_traits.hpp"
#include "model/connection_types.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

// Blanks go first, so that quotes inside padding are found. Only one matching pair is removed; a
// lone or unmatched quote stays.
std::string unquote(std::string s) {
    s = trim_blanks(s);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

// Tries the name as written, then in upper case, then the part after the last dot in both forms,
// so Part-1.Ori also finds Ori. The result points into the model's map.
const OrientationDef* find_orientation(const Model& model, const std::string& raw) {
    const std::string name = unquote(raw);
    auto look = [&](const std::string& n) -> const OrientationDef* {
        auto it = model.orientations.find(n);
        return it == model.orientations.end() ? nullptr : &it->second;
    };
    if (const auto* o = look(name)) return o;
    if (const auto* o = look(ascii_upper(name))) return o;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return nullptr;
    const std::string tail = name.substr(dot + 1);
    if (const auto* o = look(tail)) return o;
    return look(ascii_upper(tail));
}

using V3 = std::array<double, 3>;
using vec3::cross;
using vec3::norm;

// The factor 1e5 makes this stiff against the rest of the model, and the floor of 1e-6 keeps it
// from vanishing when the typical length is zero.
double penalty(const Model& model) {
    return typical_modulus(model) * 1e5 * std::max(typical_length(model), 1e-6);
}

}  // namespace

// With initial vector (3, 4, 0) an axial connector gives 5 for j = 0 and 0 otherwise. Other
// connectors project the vector on axis j, so identity axes give 3, 4 and 0.
double connector_initial_value(const ConnectorElementData& d, int j) {
    if (j >= 3) return 0.0;
    if (d.axial) return j == 0 ? norm(d.initial_vector) : 0.0;
    const V3& e = d.axes[static_cast<std::size_t>(j)];
    return d.initial_vector[0] * e[0] + d.initial_vector[1] * e[1] + d.initial_vector[2] * e[2];
}

// Many fields are written only when there is data for them, so out must arrive freshly constructed
// or values of an earlier element would remain.
bool get_connector_element_data(const Model& model, std::int32_t element_id, const Element& element,
                                ConnectorElementData& out) {
    if (!traits_of(element).is(ElementKind::CONN3D2) || element.nodes.size() < 2) return false;
    out.first_node = element.nodes[0];
    out.second_node = element.nodes[1];
    const auto x1 = model.nodes.find(out.first_node);
    const auto x2 = model.nodes.find(out.second_node);
    if (x1 != model.nodes.end() && x2 != model.nodes.end())
        for (std::size_t k = 0; k < 3; ++k) out.initial_vector[k] = x2->second[k] - x1->second[k];

    const std::string set_raw = elset_of_element(model, element_id);
    const std::string set = ascii_upper(set_raw);
    std::string behavior_name;
    std::vector<std::string> types;
    std::string orientation_name;
    if (auto s = model.connector_sections.find(set); s != model.connector_sections.end()) {
        behavior_name = s->second.behavior;
        types = s->second.connection_types;
        orientation_name = s->second.orientation;
    } else {
        auto m = model.connector_section_materials.find(set_raw);
        if (m == model.connector_section_materials.end()) m = model.connector_section_materials.find(set);
        if (m != model.connector_section_materials.end()) {
            // This table holds one name per set, which serves both as behaviour name and as
            // connection type.
            behavior_name = m->second;
            types = {ascii_upper(m->second)};
        }
    }

    const OrientationDef* orientation = orientation_name.empty() ? nullptr : find_orientation(model, orientation_name);
    if (orientation)
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) out.axes[r][c] = orientation->axes[3 * r + c];

    std::array<ConnectorKind, 6> kind{};
    for (const std::string& t : types) {
        const std::string u = ascii_upper(t);
        if (u == "AXIAL") out.axial = true;
        if (u == "SLOT" || u == "CARTESIAN" || u == "TRANSLATOR" || u == "BEAM" || u == "WELD") out.arm_coupling = true;
        const auto* row = connection_type_kinds(u);
        if (!row) continue;
        // A later type overrides an earlier one, except in components its row marks as unchanged.
        for (std::size_t c = 0; c < 6; ++c)
            if ((*row)[c] != ConnectorKind::unchanged) kind[c] = (*row)[c];
    }

    const double len = norm(out.initial_vector);
    // Without an orientation an axial connector takes its own line as e1. The helper axis changes
    // from x to y when e1 is close to x, so the cross product cannot vanish: a connector along x
    // gets e3 = z and e2 = y. Coincident nodes keep the identity axes.
    if (!orientation && out.axial && len > 1e-12) {
        const V3 e1{out.initial_vector[0] / len, out.initial_vector[1] / len, out.initial_vector[2] / len};
        const V3 h = std::abs(e1[0]) < 0.9 ? V3{1.0, 0.0, 0.0} : V3{0.0, 1.0, 0.0};
        V3 e3 = cross(e1, h);
        const double n3 = norm(e3);
        if (n3 < 1e-30) e3 = {0.0, 0.0, 0.0};
        else for (double& v : e3) v /= n3;
        out.axes = {e1, cross(e3, e1), e3};
    }

    const ConnectorElas* b = nullptr;
    if (!behavior_name.empty()) {
        auto it = model.connector_behaviors.find(behavior_name);
        if (it == model.connector_behaviors.end()) it = model.connector_behaviors.find(ascii_upper(behavior_name));
        if (it != model.connector_behaviors.end()) b = &it->second;
    }

    bool any_held = false;
    for (ConnectorKind k : kind) any_held = any_held || k == ConnectorKind::constrained;
    const double rigid = any_held ? penalty(model) : 0.0;
    for (std::size_t c = 0; c < 6; ++c) {
        const double k = b ? b->stiffness[c] : 0.0;
        // A positive stiffness takes precedence over the penalty. The penalty goes to
        // component_stiffness only, so elastic_stiffness holds nothing but given values.
        if (k > 0.0) {
            out.component_stiffness[c] = k;
            out.elastic_stiffness[c] = k;
        } else if (kind[c] == ConnectorKind::constrained) {
            out.component_stiffness[c] = rigid;
        }
        if (kind[c] == ConnectorKind::available && b) out.damping[c] = b->damping[c];
    }
    if (!b) return true;
    bool any_stop = false;
    for (std::size_t c = 0; c < 6; ++c) {
        // The table is referenced, not copied: the record must not outlive the model's behaviour
        // entry.
        out.elastic_table[c] = b->tables[c].empty() ? nullptr : &b->tables[c];
        out.table_extrapolate[c] = b->linear_extrapolation[c];
        out.lower_stop_given[c] = b->lower_given[c];
        out.upper_stop_given[c] = b->upper_given[c];
        out.lower_stop[c] = b->stop_lower[c];
        out.upper_stop[c] = b->stop_upper[c];
        any_stop = any_stop || b->lower_given[c] || b->upper_given[c];
        out.reference[c] = b->reference[c];
        out.reference_given[c] = b->reference_given[c];
    }
    out.stop_stiffness = any_stop ? penalty(model) : 0.0;
    out.has_reference = b->constitutive_reference;
    return true;
}

}  // namespace quellarion
