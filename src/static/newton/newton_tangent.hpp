#pragma once
// The tangent of a Newton iteration: the DOFs it reaches, and the correction
// it gives through a fresh factorisation.
#include <cstddef>
#include <vector>

#include "assembly/prescribed_dofs.hpp"
#include "model/triplet_list.hpp"
#include "solvers/sparse_solve.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

// The DOFs in a row or a column of an entry above 1e-30 in magnitude.
std::vector<char> touched_dofs(const TripletList& K, int ndof);

// The same through the iterations of one attempt, whose tangents come in
// the same order: the entry that touched each DOF last time is looked at
// first, and the whole list is read again only when one of them no longer
// does, or when some DOF was not touched (it may be now).
class TouchedDofs {
public:
    std::vector<char> of(const TripletList& K, int ndof);

private:
    std::vector<std::size_t> witness_;  // per DOF, an entry that touched it
    bool all_ = false;                  // the last list touched every DOF
};

// Where the correction's solve spends its time.
struct SolveSeconds {
    double& factor;
    double& solve;
};

// The correction: prescribed DOFs move to their values, the rest solve
// K du = r_aff. K is consumed. kept is the step's factor (reused analysis), or
// null for a fresh one; general asks for LU instead of Cholesky. Returns false
// (logged) when the solve fails.
bool solve_correction(SparseFactor* kept, int ndof, TripletList& K, const PrescribedDofs& prescribed,
                      const std::vector<double>& r_aff, const std::vector<double>& u, bool general,
                      SolveSeconds seconds, const RunLogger* log, std::vector<double>& du);

}  // namespace quellarion
