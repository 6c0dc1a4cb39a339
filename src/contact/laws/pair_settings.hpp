#pragma once
// What is constant over one contact pair for one assembly call: the law and its
// stiffness, friction and slip tolerance, controls, rigid-master selectors and
// the interference shift.
#include "contact/laws/contact_controls.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "contact/laws/pressure_laws.hpp"

namespace quellarion {

struct Model;
struct SurfaceDef;
struct ContactTrackingState;

struct PairContactSettings {
    PressureLawSettings law_settings;
    double friction_coefficient = 0.0;
    double slip_tolerance = 0.005;
    double elastic_slip = 0.0;
    bool friction_onset_delayed = false;
    // Points take ten times the representative stiffness of their elements.
    bool use_point_stiffness = false;
    double interference_shift = 0.0;
    double elastic_slip_length = 0.0;  // set with the slave surface
};

// Every face of the surface belongs to an existing R2D2, R3D3 or R3D4 element.
bool master_surface_all_rigid(const Model& model, const SurfaceDef& master);

PairContactSettings resolve_pair_contact_settings(const Model& model, const ContactPairDef& pair,
                                                  const PreparedContactPair& prepared, const SurfaceDef& slave,
                                                  const SurfaceDef& master,
                                                  double typical_modulus, double typical_length,
                                                  double fallback_modulus_factor, double penalty_scale,
                                                  const ContactStepTime& time,
                                                  const ContactTrackingState* committed);

}  // namespace quellarion
