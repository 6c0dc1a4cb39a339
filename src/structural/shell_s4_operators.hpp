#pragma once
// Operators of the four-node shell shared by the linear stiffness and the
// layered kernel: the centre Jacobian, the geometric membrane matrices and the
// director transverse shear. Two thread-local pointers hand element data to the
// operators without widening their signatures; set them only through the
// scope guards below so that an exception never leaves them dangling. The
// guards are defined beside the variables: an inline access to an extern
// thread_local from another unit goes through a wrapper the sanitizer build
// resolved to null.
#include <array>
#include <vector>

namespace quellarion {

using Pt2 = std::array<double, 2>;
using Pt3 = std::array<double, 3>;
using MembraneBSet = std::array<std::array<double, 24>, 4>;  // 4 points x (3 x 8) row-major

extern thread_local const Pt3* g_s4_corner_normals;     // four directors, or null
extern thread_local const double* g_geom_membrane_A;    // 3x3 membrane stiffness, or null

class CornerNormalsBinding {
public:
    explicit CornerNormalsBinding(const Pt3* normals);
    ~CornerNormalsBinding();
    CornerNormalsBinding(const CornerNormalsBinding&) = delete;
    CornerNormalsBinding& operator=(const CornerNormalsBinding&) = delete;
};

class GeomMembraneABinding {
public:
    explicit GeomMembraneABinding(const double* A);
    ~GeomMembraneABinding();
    GeomMembraneABinding(const GeomMembraneABinding&) = delete;
    GeomMembraneABinding& operator=(const GeomMembraneABinding&) = delete;
};

// Throws std::runtime_error when the centre determinant is not positive; the
// determinant is written first in every case.
void eas4_center_jacobian(const std::vector<Pt2>& P, double Jinv[4], double& det);
void s4_geometric_membrane_B(const std::vector<Pt2>& P, const std::vector<Pt2>& Q, double nu,
                             MembraneBSet& B);
void s4_geometric_membrane_effective_B(const std::vector<Pt2>& P, double nu, MembraneBSet& B);
// Distortion factor f of the geometric membrane (1 for a rectangle).
double s4_geometric_membrane_factor(const std::vector<Pt2>& P);
std::vector<double> s4_director_shear_stiffness_aniso(const std::vector<Pt3>& X, const double D[4],
                                                      const Pt3& m1, const Pt3& m2, bool isotropic);
std::vector<double> s4_director_shear_stiffness(const std::vector<Pt3>& X, double E, double nu,
                                                double t);
// 4x4 inverse by Gauss-Jordan with partial pivoting; false (Ainv untouched) when singular.
bool invert4(const double A[16], double Ainv[16]);

}  // namespace quellarion
