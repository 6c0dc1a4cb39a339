/*
 * Builds the fibre points, reference inertias and shear factors of a beam cross-section, and
 * separately the 12 by 12 elastic stiffness of a beam element. A profile's own fibres are moved to
 * its centroid and principal axes, with a 6 by 6 matrix recording that change of axes. Without
 * profile fibres, a circular or rectangular rule is fitted to the area and inertias.
 */
#include "structural/beam_fibres.hpp"

#include <algorithm>
#include <cmath>

#include "model/mesh_records.hpp"
#include "structural/structural_sections.hpp"

namespace quellarion {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four Gauss points in r squared, so rings represent equal steps of area rather than radius, times
// eight angles. The weights sum to 1, which keeps the total area A, and the second moment A*R*R/4
// comes out exactly.
void circular_rule(double A, BeamFibreSection& s) {
    static const double xi[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                                 0.8611363115940526};
    static const double wk[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731,
                                 0.1739274225687269};
    const double R = std::sqrt(std::max(1e-12, A / kPi));
    for (int k = 0; k < 4; ++k) {
        const double r = R * std::sqrt(std::max(0.0, (xi[k] + 1.0) / 2.0));
        for (int m = 0; m < 8; ++m) {
            // Odd rings are turned by half a spacing, 22.5 degrees, so fibres of neighbouring
            // rings do not line up.
            const double theta = (m + 0.5 * (k % 2)) * kPi / 4.0;
            s.fibres.push_back({r * std::cos(theta), r * std::sin(theta), wk[k] * A / 8.0});
        }
    }
}

void rectangular_rule(double A, double I11, double I22, BeamFibreSection& s) {
    static const double xi[5] = {-1.0, -0.5, 0.0, 0.5, 1.0};
    static const double w[5] = {1.0 / 12.0, 1.0 / 3.0, 1.0 / 6.0, 1.0 / 3.0, 1.0 / 12.0};
    // Inverts I = A*c*c/3 for the half-widths: A = 8 and I22 = 32/3 give cy = 2. Simpson weights
    // then reproduce both inertias exactly, with the outer fibres on the surface.
    const double cy = std::sqrt(std::max(1e-12, 3.0 * I22 / A));
    const double cz = std::sqrt(std::max(1e-12, 3.0 * I11 / A));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) s.fibres.push_back({xi[i] * cy, xi[j] * cz, w[i] * w[j] * A});
}

}  // namespace

BeamFibreSection beam_fibre_section(double A, double I11, double I22, double nu,
                                    const BeamProfileGeom* profile) {
    BeamFibreSection s;
    s.iy_ref = I11;
    s.iz_ref = I22;
    double y_bar = 0.0, z_bar = 0.0, c = 1.0, sn = 0.0, phi = 0.0;
    if (profile != nullptr) {
        // Positions of the profile's numbers: its x is our y (along n1), its y our z.
        const auto& v = profile->section_values;
        const double Ap = v[0];
        if (Ap > 0.0) {
            z_bar = v[1] / Ap;
            y_bar = v[2] / Ap;
            const double iy_c = std::max(1e-30, v[3] - Ap * z_bar * z_bar);
            const double iz_c = std::max(1e-30, v[4] - Ap * y_bar * y_bar);
            const double iyz_c = v[5] - Ap * y_bar * z_bar;
            // Below this threshold the axes are kept. Otherwise round-off, or a zero product with
            // iy_c below iz_c, could turn a symmetric profile by 90 degrees.
            if (std::abs(iyz_c) > 1e-14 * (iy_c + iz_c)) {
                // Angle at which the product of inertia vanishes. For iy_c = iz_c = 2 and iyz_c =
                // 1 it is -45 degrees, giving iy_ref = 3 and iz_ref = 1.
                phi = std::atan2(-2.0 * iyz_c, iy_c - iz_c) / 2.0;
                c = std::cos(phi);
                sn = std::sin(phi);
            }
            s.iy_ref = std::max(1e-30, iy_c * c * c + iz_c * sn * sn - 2.0 * iyz_c * sn * c);
            s.iz_ref = std::max(1e-30, iy_c * sn * sn + iz_c * c * c + 2.0 * iyz_c * sn * c);
            const double ys = v[9], zs = v[10];
            s.has_h = y_bar != 0.0 || z_bar != 0.0 || ys != 0.0 || zs != 0.0 || phi != 0.0;
            if (s.has_h) {
                // Row-major. Row 0 moves the axial component to the centroid, rows 1 and 2 rotate
                // the transverse pair and add the twist's lever arm about (ys, zs), and rows 4 and
                // 5 rotate the bending pair.
                auto& H = s.h;
                H[0 * 6 + 0] = 1.0;
                H[0 * 6 + 4] = z_bar;
                H[0 * 6 + 5] = -y_bar;
                H[1 * 6 + 1] = c;
                H[1 * 6 + 2] = sn;
                H[1 * 6 + 3] = sn * ys - c * zs;
                H[2 * 6 + 1] = -sn;
                H[2 * 6 + 2] = c;
                H[2 * 6 + 3] = c * ys + sn * zs;
                H[3 * 6 + 3] = 1.0;
                H[4 * 6 + 4] = c;
                H[4 * 6 + 5] = sn;
                H[5 * 6 + 4] = -sn;
                H[5 * 6 + 5] = c;
            }
        }
        s.ks_y = v[7];
        s.ks_z = v[8];
        for (const BeamFiberPt& f : profile->fibers) {
            const double y = f.x - y_bar, z = f.y - z_bar;
            s.fibres.push_back({y * c + z * sn, z * c - y * sn, f.area});
        }
        // A profile without fibres falls through to the rules below but keeps its own shear
        // factors.
        if (!s.fibres.empty()) return s;
    }
    // A solid circle has A*A = 4*pi*I, so the ratio is 1. A square gives about 0.955 and takes the
    // rectangular rule, despite its equal inertias.
    s.circular = std::abs(I11 - I22) / std::max(1e-12, I11 + I22) < 0.01 &&
                 std::abs(A * A / std::max(1e-12, kFourPi * I11) - 1.0) < 0.005;
    if (s.circular) {
        circular_rule(A, s);
    } else {
        rectangular_rule(A, I11, I22, s);
    }
    if (profile == nullptr) {
        // Cowper's shear factors; nu = 0.3 gives about 0.886 for the circle and 0.850 for the
        // rectangle.
        s.ks_y = s.ks_z = s.circular ? 6.0 * (1.0 + nu) / (7.0 + 6.0 * nu)
                                     : 10.0 * (1.0 + nu) / (12.0 + 11.0 * nu);
    }
    return s;
}

// Row-major, with entries 0 to 5 for the first node and 6 to 11 for the second. L must not be
// zero.
std::array<double, 144> beam_local_stiffness(double L, double G, double J, double EA, double EIy,
                                             double EIz, double Phi_y, double Phi_z) {
    std::array<double, 144> K{};
    auto set = [&K](int i, int j, double v) {
        K[12 * i + j] = v;
        K[12 * j + i] = v;
    };
    set(0, 0, EA / L);
    set(6, 6, EA / L);
    set(0, 6, -EA / L);
    set(3, 3, G * J / L);
    set(9, 9, G * J / L);
    set(3, 9, -G * J / L);
    // Phi_z is the shear flexibility of this bending plane. At zero the terms reduce to the
    // slender beam's 12EI/L^3, 4EI/L and 2EI/L.
    const double h = EIz / ((1.0 + Phi_z) * L * L * L);
    set(1, 1, 12 * h);
    set(7, 7, 12 * h);
    set(1, 7, -12 * h);
    set(1, 5, 6 * L * h);
    set(1, 11, 6 * L * h);
    set(5, 7, -6 * L * h);
    set(7, 11, -6 * L * h);
    set(5, 5, (4 + Phi_z) * L * L * h);
    set(11, 11, (4 + Phi_z) * L * L * h);
    set(5, 11, (2 - Phi_z) * L * L * h);
    // The coupling signs are opposite to the other plane's, because a positive rotation about y
    // tilts the axis towards negative z.
    const double b = EIy / ((1.0 + Phi_y) * L * L * L);
    set(2, 2, 12 * b);
    set(8, 8, 12 * b);
    set(2, 8, -12 * b);
    set(2, 4, -6 * L * b);
    set(2, 10, -6 * L * b);
    set(4, 8, 6 * L * b);
    set(8, 10, 6 * L * b);
    set(4, 4, (4 + Phi_y) * L * L * b);
    set(10, 10, (4 + Phi_y) * L * L * b);
    set(4, 10, (2 - Phi_y) * L * L * b);
    return K;
}

}  // namespace quellarion
