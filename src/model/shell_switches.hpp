#pragma once
// The developer switches of the shell kernels (the linear shells, the layered
// kernel, the four-node operators and the shell recovery). The run reads them
// once at its start (driver/developer_switches) and hands them down in
// KernelContext::shells; a default record is "no switch set".
//
// "Number" below is the shells' own rule: unset gives the default, a set value
// gives its leading number, 0 when it has none.
#include <cstdint>

namespace quellarion {

// How a composite four-node element's drilling modulus is taken from its
// transverse shear stiffnesses (QLR_STRUCT_DRILLG).
enum class ShellDrillingModulus : std::uint8_t {
    shear_mean,     // unset or any other word: the mean of the two shear moduli
    membrane_a66,   // "a66": A66 / t
    shear_max,      // "dsmax"
    shear_geomean,  // "dsgeo"
    shear_harmonic, // "dshar"
    shear_min,      // "dsmin"
};

struct ShellSwitches {
    // ---- linear three-node shell (shell_linear_s3) ----
    double s3_drilling_multiplier = 1.0;  // QLR_S3_DRILLMUL: number
    bool s3_without_mitc3 = false;        // QLR_S3_MITC3_OFF: set at all
    bool s3_slender = false;              // QLR_S3_SLENDER: set at all

    // ---- linear four-node shell (shell_linear_s4, shell_stiffness) ----
    int composite_drilling_mode = 0;            // QLR_COMP_DRILLMODE: number, truncated to int
    double composite_drilling_multiplier = 1.0; // QLR_COMP_DRILLMUL: number
    bool laminate_poisson_ratio = false;        // QLR_COMP_LAMNU: set at all (also the layered kernel)
    bool composite_flat_enhanced = false;       // QLR_COMP_FLAT_EAS: set at all
    bool composite_warped_keeps_flat = false;   // QLR_COMP_CURV_EAS: set at all

    // ---- eight-node shell (shell_linear_quadratic) ----
    double s8r_nodal_drilling = 0.0;  // QLR_S8R_NODAL_DRILL: number

    // ---- four-node director shear (shell_s4_operators) ----
    bool directional_butterfly = false;  // QLR_S4_BFLY: the value is exactly "dir"
    // QLR_S4_BFLYMUL: number; a negative one has no square root and turns the
    // higher-order term off.
    double butterfly_multiplier = 1.0;

    // ---- layered kernel (shell_layered_kernel) ----
    double composite_shear_multiplier = 1.0;  // QLR_STRUCT_DSMUL: number
    ShellDrillingModulus composite_drilling_modulus = ShellDrillingModulus::shear_mean;  // QLR_STRUCT_DRILLG: word
    bool isotropic_drilling_modulus = false;  // QLR_STRUCT_ISODRILL: set at all
    double drilling_modulus_multiplier = 1.0; // QLR_STRUCT_DRILLMUL: number
    bool composite_enhanced_membrane = false; // QLR_COMP_REC_EAS: set at all
    bool orthotropic_geometric_membrane = false;      // QLR_COMP_GEOM_ORTHO: set at all
    bool isotropic_geometric_membrane_strain = false; // QLR_COMP_GEOM_REC_ISO: set at all
    bool averaged_normals_everywhere = false;         // QLR_S4_NODAL_NORMAL_ALL: set at all
    bool composite_without_averaged_normals = false;  // QLR_S4_NODAL_NORMAL_OFF: set at all
    bool composite_isotropic_shear = false;           // QLR_STRUCT_ISOSHEAR: set at all

    // ---- shell recovery (shell_recovery) ----
    bool s3_kirchhoff_recovery = false;  // QLR_S3_DKT: set at all
    bool thickness_strain = false;       // QLR_SHELL_E33: set at all
};

// The record of a context built without a run: no switch set.
inline const ShellSwitches kNoShellSwitches{};

}  // namespace quellarion
