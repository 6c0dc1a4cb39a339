#pragma once
// *CONTACT (general contact) turned into surface-to-surface contact pairs
// between the connected bodies of the mesh.

namespace quellarion {

struct Model;

// Does nothing unless model.general_contact.enabled. Appends two generated
// surfaces ("__GC_...") and one ContactPairDef per facing body pair, and one
// summary warning. Throws InputError for a missing *CONTACT INCLUSIONS, an
// undefined interaction and an inclusion that is not an element surface.
// debug (QUELLARION_GC_DEBUG) prints the generated surfaces to stderr.
void expand_general_contact(Model& model, bool debug);

}  // namespace quellarion
