#pragma once
// Linear multi-point constraints u_s = b + sum(c_m u_m) over global DOFs, and the
// operations the assemblies use to fold them into matrices and load vectors.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "model/triplet_list.hpp"

namespace quellarion {

struct KernelContext;
struct Model;
struct DofMap;
struct Matrix;

// An entry below this magnitude does not pass into a matrix or a list.
inline constexpr double kNegligibleEntry = 1e-30;

class AffineConstraints {
public:
    struct Line {
        std::map<std::int32_t, double> entries;  // master DOF -> coefficient
        double inhomogeneity = 0.0;
    };

    std::map<std::int32_t, Line> lines;  // slave DOF -> its line
    bool closed = false;

    bool empty() const { return lines.empty(); }

    // Ignored for a negative DOF, master == slave or |coefficient| < 1e-16.
    void add_entry(int slave, int master, double coefficient);
    // sum c_i u_i = rhs. Terms on DOFs that are already slaves are replaced by
    // their lines first, so a repeated or reversed equation never pins both
    // DOFs: 0 = 0 is dropped, 0 = c (c != 0) is refused with InputError.
    void add_equation(const std::vector<int>& dofs, const std::vector<double>& coefs, double rhs);
    void substitute_masters();
    void close();

    bool is_constrained(int dof) const;
    // The line's entries (ascending masters) for a slave, else {(dof, 1.0)}.
    std::vector<std::pair<int, double>> resolve(int dof) const;
    double inhomogeneity(int dof) const;

    void add_to_matrix(Matrix& K, int row, int col, double value) const;
    void add_to_triplets(TripletList& trips, int row, int col, double value) const;
    void add_to_vector(std::vector<double>& vec, int dof, double value) const;
    // K <- T^T K T, f <- T^T (f - K g); slave rows/columns become identity rows.
    void condense(Matrix& K, std::vector<double>& f) const;
    // Every slave entry of u from its line, in ascending slave order.
    void distribute(std::vector<double>& u) const;
};

// Defined with the constraint builders (constraint_building.cpp).
void populate_affine_constraints(const KernelContext& ctx, AffineConstraints& constraints, const Model& model,
                                 const DofMap& dof_map,
                                 const std::vector<double>* displacement = nullptr);

// Tiny diagonal springs on rows that carry no stiffness (unused rotations, idle nodes).
void stabilize_unused_rotations(Matrix& K, const DofMap& dof_map);

}  // namespace quellarion
