#pragma once
// Linear multi-point constraints u_s = b + sum(c_m u_m) over global DOFs, and the
// operations the assemblies use to fold them into matrices and load vectors.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "assembly/triplet_list.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct Matrix;

struct AffineLine {
    std::vector<std::pair<int, double>> terms;  // (master DOF, coefficient)
    double constant = 0.0;
};

class AffineConstraints {
public:
    std::map<int, AffineLine> lines;  // slave DOF -> its line

    bool empty() const { return lines.empty(); }
    bool is_constrained(int dof) const;
    // The DOF's terms (ascending masters) when it is a slave, else {(dof, 1.0)}.
    std::vector<std::pair<int, double>> resolve(int dof) const;
    double inhomogeneity(int dof) const;

    void add_to_triplets(TripletList& trips, int row, int col, double value) const;
    void add_to_vector(std::vector<double>& vec, int dof, double value) const;

    // Substitutes slave masters until no master is a slave; drops tiny terms.
    void close();
    // K <- T^T K T, f <- T^T (f - K g); slave rows/columns become identity rows.
    void condense(Matrix& K, std::vector<double>& f) const;
};

// Fills the set from the model's equations, rigid bodies, ties, couplings and
// embedded elements. Only a model without any of them is handled yet.
void populate_affine_constraints(AffineConstraints& constraints, const Model& model,
                                 const DofMap& dof_map,
                                 const std::vector<double>* displacement = nullptr);

// Tiny diagonal springs on rows that carry no stiffness (unused rotations, idle nodes).
void stabilize_unused_rotations(Matrix& K, const DofMap& dof_map);

}  // namespace quellarion
