#pragma once
// The plane-stress elements on the incremental path: which of them a step
// solves, and the hard-contact exception that lets CPS3 and CPS6 slaves meet
// rigid masters. The reader and the static run decide with the same rules.
#include <string>

namespace quellarion {

struct Model;
struct ContactPairDef;

// A pair of the exactly solvable kind: small sliding, penalty constraint,
// no adjustment, clearance, interference or general contact; a plain HARD
// frictionless interaction; slave faces all CPS3 or all CPS6, master faces all
// rigid (R2D2, R3D3, R3D4).
bool exact_plane_stress_contact_pair(const Model& model, const ContactPairDef& pair);

// What makes a step incremental, as far as the plane-stress rule reads it.
struct PlaneStressStepFacts {
    bool contact = false;  // the model has contact pairs
    bool nlgeom = false;
    bool stabilize = false;
    bool nonlinear_connectors = false;
};

// What the incremental path of such a step does with an element type: solves
// it (none), or refuses it as an unvalidated combination or because it would
// integrate it as plane strain without its thickness.
enum class PlaneStressRefusal { none, combination, integration };

// The exception holds when the step has contact, no NLGEOM, no STABILIZE and
// no nonlinear connector, and every contact pair of the model is exact.
bool plane_stress_contact_exception(const Model& model, const PlaneStressStepFacts& step);

// The rule of one element type in such a step; exception is the value of
// plane_stress_contact_exception for the step.
PlaneStressRefusal plane_stress_incremental_refusal(const std::string& type, const PlaneStressStepFacts& step,
                                                    bool exception);

// The text of the refusal: the type, the reason, the known-gap reference.
std::string plane_stress_refusal_text(const std::string& type, PlaneStressRefusal refusal);

}  // namespace quellarion
