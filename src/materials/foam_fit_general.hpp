#pragma once
// General hyperfoam fit to mixed uniaxial, equibiaxial, planar, simple-shear
// and volumetric test points for a fixed Poisson parameter.
#include <vector>

namespace quellarion {

// One test point.
struct FoamFitRow {
    // 'U' uniaxial, 'B' equibiaxial, 'P' planar, 'S' simple-shear shear
    // stress, 'T' simple-shear transverse stress, 'V' volumetric.
    char kind = 'U';
    // Stretch ('U', 'B', 'P'), shear strain ('S', 'T') or volume ratio ('V').
    double deformation = 1.0;
    // Measured lateral stretch ('U', 'B', 'P'); <= 0 means not measured.
    double lateral_stretch = -1.0;
    // Nominal stress, transverse stress or pressure; never 0.
    double measured = 0.0;
};

// Model value of one term with mu = 1 for the row, beta = nu / (1 - 2 nu).
double foam_row_basis(const FoamFitRow& row, double alpha, double beta);

// Returns the 3N coefficient vector (Poisson entries zero) or throws
// std::runtime_error with the cause. trace (the materials' hyperfoam_fit_trace)
// writes the fit's summary line to the error stream.
std::vector<double> fit_foam_general(const std::vector<FoamFitRow>& rows, int n, double beta, bool trace);

}  // namespace quellarion
