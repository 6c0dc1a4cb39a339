#pragma once
// Contact configurations the reader accepts but the solver has not been
// validated for are refused before the first step. A backstop beside the
// reader's refusal table (input/checks/refusal_table.hpp): it runs in the run's
// preprocessing, which a check run also passes, and moving it into the table
// would change the failure's stage in the summary and shorten the .log.

namespace quellarion {

struct Model;

// Throws InputError (UNSUPPORTED_PARAMETER, "*CONTACT PAIR") at the first
// refused pair: finite-sliding shells (apart from S4/S4R slaves on a rigid
// master in a plain surface-to-surface pair), and LINEAR pressure-overclosure
// between deformable bodies with a non-zero Poisson's ratio unless both are
// solids in a surface-to-surface pair without cohesion.
void reject_unvalidated_contact(const Model& model);

}  // namespace quellarion
