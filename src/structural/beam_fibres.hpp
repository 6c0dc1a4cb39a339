#pragma once
// One beam section integrated over fibres, and the 12 x 12 local stiffness of a
// two-node beam in its frame (t, n1, n2). Section coordinates: y along n1, z
// along n2.
#include <array>
#include <vector>

namespace quellarion {

struct BeamProfileGeom;

struct BeamFibre {
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;  // area
};

struct BeamFibreSection {
    std::vector<BeamFibre> fibres;
    double iy_ref = 0.0;  // of z^2
    double iz_ref = 0.0;  // of y^2
    double ks_y = 0.0;    // shear along y
    double ks_z = 0.0;    // shear along z
    bool circular = false;
    bool has_h = false;
    std::array<double, 36> h{};  // 6 x 6 node block of the section transform
};

// Fibres of the profile when it has some, else the circular (32) or the
// rectangular Simpson (25) rule; the transform to the centroid, the shear
// centre and the principal axes when the profile is offset or turned.
BeamFibreSection beam_fibre_section(double A, double I11, double I22, double nu,
                                    const BeamProfileGeom* profile);

// Row-major 12 x 12; EIy with Phi_y bends about n1 (indices 2, 4, 8, 10),
// EIz with Phi_z about n2 (indices 1, 5, 7, 11).
std::array<double, 144> beam_local_stiffness(double L, double G, double J, double EA, double EIy,
                                             double EIz, double Phi_y, double Phi_z);

}  // namespace quellarion
