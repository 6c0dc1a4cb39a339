/*
 * Collects the traits of a working model into one plain record. Some are read straight from the
 * model's containers, the others come from model queries. The record is a snapshot: a later change
 * to the model does not reach it, so it has to be built again.
 */
#include "static/state/analysis_features.hpp"

#include <cmath>

#include "assembly/element_stiffness.hpp"
#include "model/has_plastic_material.hpp"
#include "model/model.hpp"
#include "structural/connector_laws.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

bool any_material_expands(const Model& model) {
    for (const auto& [name, m] : model.materials) {
        // One material is enough. A coefficient below 1e-30 in magnitude counts as zero, while a
        // table counts by being non-empty, whatever its values.
        if (m.orthotropic_expansion || !m.expansion_table.empty() || std::abs(m.expansion_coefficient) >= 1e-30)
            return true;
    }
    return false;
}

bool any_connector_damping(const Model& model) {
    for (const auto& [name, b] : model.connector_behaviors) {
        for (double c : b.damping) {
            // Only positive coefficients count; a behaviour listing zeros has no damping.
            if (c > 0.0) return true;
        }
    }
    return false;
}

}  // namespace

AnalysisFeatures analysis_features(const Model& working) {
    AnalysisFeatures f;
    f.nlgeom = working.nlgeom;
    f.plastic_elements = model_uses_plastic_elements(working);
    f.plastic_material = has_plastic_material(working);
    // The flags gather over the materials defined in the model, whether or not an element uses
    // them.
    for (const auto& [name, m] : working.materials) {
        f.creep_material = f.creep_material || m.creep;
        f.visco_material = f.visco_material || m.viscoelastic;
        // Tests the Prony terms themselves, so a material marked viscoelastic without terms sets
        // visco_material but not this flag.
        f.rate_dependent_material = f.rate_dependent_material || m.creep || !m.prony_g.empty() || !m.prony_k.empty();
    }
    f.springs = !working.springs.empty();
    f.nonlinear_springs = model_has_nonlinear_springs(working);
    f.nonlinear_connectors = model_has_nonlinear_connectors(working);
    f.connector_damping = any_connector_damping(working);
    f.connector_sections = !working.connector_sections.empty();
    f.contact_pairs = !working.contact_pairs.empty();
    f.expanding_material = any_material_expands(working);
    f.structural_field_gps = model_has_structural_field_gps(working);
    return f;
}

}  // namespace quellarion
