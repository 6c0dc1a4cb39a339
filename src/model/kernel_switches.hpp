#pragma once
// The developer switches the kernels below the assembly read, one record per
// room. driver/developer_switches fills them once at the run's start and the
// run hands them down in KernelContext; a default record is "no switch set",
// which is what an empty environment gives.
//
// Adding a switch: a field here in its room's section (named for what it
// does, the switch name and rule in its comment, the default in place), one
// line in that room's reader in driver/developer_switches.cpp, and the kernel
// reads ctx.<room>-><field>.
#include <cstdint>
#include <optional>
#include <string>

#include "base/env_switches.hpp"

namespace quellarion {

// ---- model/ ---------------------------------------------------------------
struct ModelSwitches {
    // QLR_ELEMENT_LOOKUP, word "index" (default when unset or empty) or "scan";
    // another word is refused where the lookup is chosen.
    WordSwitch element_lookup{"index", ""};
};

// ---- materials/ -----------------------------------------------------------
struct MaterialSwitches {
    bool hyperfoam_fit_trace = false;  // QLR_HF_DEBUG, set at all: the foam fits' summary lines
};

// ---- elements/ ------------------------------------------------------------
// The modified tetrahedron's variants, QV_C3D10M_*; a switch that is not set
// leaves its default, one that is set and names no variant picks the other one.
struct C3D10MSettings {
    double corner_weight = -0.06666666666666667;  // QV_C3D10M_ATRI: "m16" -1/16, else -1/15
    double midside_weight = 0.4;  // face point = corner_weight * corners + this * midsides
    double c0 = 0.0155;           // QV_C3D10M_C0 (atof): centre penalty coefficient
    // QV_C3D10M_REC: 1 tet10, 2 corner, 3 hexn, 5 glin, 6 component, another word 0.
    std::int32_t rec_mode = 5;
    bool one_point = false;  // QV_C3D10M_PT, exactly "1": sub-hexahedron gradients at its centre only
    bool mb_centre = true;   // QV_C3D10M_MB, exactly "patent": centre placed with the fixed weights
    bool hg_volume = false;  // QV_C3D10M_HG, exactly "vol": penalty scaled with V^(2/3)
};

// The plastic one-point hexahedron's variants without NLGEOM; each flag is on
// when its switch is set at all.
struct C3D8RPlasticSwitches {
    bool finite = false;           // QLR_C3D8R_PLASTIC_FINITE: the finite-strain path
    bool gamma_hg = false;         // QLR_C3D8R_PLASTIC_GAMMA_HG: the gamma hourglass path
    bool mixed_hg = false;         // QLR_C3D8R_PLASTIC_MIXED_HG: the mixed hourglass path
    bool hg_dep = false;           // QLR_C3D8R_PLASTIC_HG_DEP
    bool hg_dep_blend_set = false; // QLR_C3D8R_PLASTIC_HG_DEP_BLEND
    double hg_dep_blend = 0.0;     // its leading number; text without one reads as 0
    bool updated_hg = false;       // QLR_C3D8R_PLASTIC_UPDATED_HG
    bool gamma_force = false;      // QLR_C3D8R_PLASTIC_GAMMA_FORCE
    // The blend of the mixed tangent: QLR_C3D8R_PLASTIC_HG_DEP_BLEND within [0, 1], else this.
    double mixed_blend = 0.076;
    bool mixed_analytic = false;   // QLR_C3D8R_PLASTIC_HG_ANALYTIC
};

struct ElementSwitches {
    C3D10MSettings c3d10m;
    C3D8RPlasticSwitches c3d8r_plastic;
    bool c3d8i_corner_recovery = false;  // QLR_C3D8I_CORNER_DIRECT, set at all: recovery at the corners
    bool c3d8i_eas_trace = false;        // QLR_C3D8I_EAS_DEBUG, set at all: the local iterations to stderr
    bool c3d8i_plastic_bbar = false;     // QLR_C3D8I_PLASTIC_BBAR, set at all
    bool foam_full_eas = false;          // QLR_C3D8R_ENH_FOAM_FULL_EAS, non-zero flag
    // Integers by the atoi rule when set (no leading number reads as 0), else the default.
    int hybrid_deviatoric_mode = 3;  // QLR_C3D8H_DEV
    int hybrid_output_bits = 3;      // QLR_C3D8H_OUT
    int foam_hourglass_mode = 1;     // QLR_FOAM_HG_MODE
    // QUELLARION_DEBUG_D_EID, its leading whole number: the plane element whose
    // tangent is written to stderr.
    std::optional<long> plane_tangent_trace_element;
    // The 4-node plane elements at finite strain, each on when its value begins
    // with "1": QUELLARION_CPS4_HW_SPLIT_TANGENT, the split (HW) tangent of
    // plane-stress plasticity; QUELLARION_CPS4_TANGENT_AUDIT, _AUDIT2 and
    // _AUDIT3, that tangent's audit lines on stderr.
    bool cps4_hw_split_tangent = false;
    bool cps4_tangent_audit = false;
    bool cps4_tangent_audit2 = false;
    bool cps4_tangent_audit3 = false;
    // QLR_FOAM_TW_PKMECH, begins with "1": thermal foam and hyperelastic
    // tetrahedra and wedges map the Kirchhoff stress back through the
    // mechanical gradient F_m instead of the total F.
    bool foam_tet_wedge_mechanical_piola = false;
};

// ---- structural/ ----------------------------------------------------------
// (The shells' own switches are ShellSwitches, model/shell_switches.hpp.)
// "Number": unset gives the default, a set value its leading number, 0 when it
// has none.

// Which S4 elements of a linear run take their stiffness from the force
// routine (QLR_S4_ROUTE).
enum class S4ForceRoute : std::uint8_t {
    always,  // unset or any other word
    never,   // "off"
    warped,  // "warp": only elements warped beyond s4_warp_tolerance
};

struct StructuralSwitches {
    // Composite laminates (composite_laminate).
    double ply_angle_sign = 1.0;           // QLR_COMP_ANGLE_SIGN: number
    double ply_angle_offset_degrees = 0.0; // QLR_COMP_BASE_DEG: number
    bool orientation_first_axis = false;   // QLR_COMP_ORI_AXIS1: set at all
    bool flip_coupling_sign = false;       // QLR_COMP_ZFLIP: set at all
    // QLR_COMP_KS: set at all; then its number scales the ply shear sum and
    // the energy-consistent shear factors are not computed.
    bool fixed_shear_factor_set = false;
    double fixed_shear_factor = 0.0;
    // QLR_COMP_DBG: set at all; the composite sets and the drilling moduli
    // are printed to stderr.
    bool composite_debug = false;
    // QLR_COMP_S4_NOSTRUCT: set at all; composite S4 elements of a linear run
    // take the linear shell stiffness, not the force routine, and the layered
    // kernel ignores their laminate.
    bool composite_s4_without_laminate = false;

    // S4 stiffness route of a linear run (structural_stiffness).
    S4ForceRoute s4_force_route = S4ForceRoute::always;  // QLR_S4_ROUTE: word
    double s4_warp_tolerance = 1e-4;                     // QLR_S4_WARP_TOL: number

    // Beam recovery (beam_truss_recovery): QLR_DIAGNOSTIC_RECT_NORMAL exactly
    // "1"; a RECT beam without section points sums the corner bending stresses.
    bool rect_beam_corner_stress = false;
};

// ---- assembly/ ------------------------------------------------------------
struct AssemblySwitches {
    // QLR_TIE_DEBUG, begins with "1": the tie builder traces its projections.
    bool tie_debug = false;
    // QLR_TIE_DEBUG_NODES, the value as given: more node ids (comma, semicolon
    // or blank separated) for the tie trace.
    std::string tie_debug_extra_nodes;
    // QLR_TIE_GOLD_J, the value as given: a file of tie blocks that replace the
    // projected ones of the slave nodes it lists; empty: none.
    std::string tie_gold_blocks_path;
    // QLR_CONN_NL_RESID_OFF, set at all: no connector residual unless some
    // connector is nonlinear.
    bool connector_linear_residual_off = false;
    // QLR_CPLBC_RESID_OFF, set at all: the held coupling references add no
    // internal force.
    bool coupling_boundary_residual_off = false;
    // QLR_HG_HYPER_DEFAULT_STIFFNESS, non-empty and not beginning with "0":
    // hyperelastic reduced bricks keep stiffness hourglass control.
    bool hyper_hourglass_stiffness = false;
    // QLR_DEBUG_SPRING, set at all: the nonlinear-spring equilibrium (and the
    // linear step that calls it) traces its iterations on stderr.
    bool debug_spring = false;
    // QLR_C3D8I_BODY_EAS_LEGACY, set at all: a uniform body load on C3D8I and
    // C3D8IH with a material goes through the incompatible-mode load.
    bool c3d8i_body_eas_legacy = false;
    // QLR_C3D8I_BODY_8PT, set at all: that load takes the eight-point rule
    // instead of the four edge midpoints.
    bool c3d8i_body_eight_point = false;
};

// ---- results/: frame recovery ----------------------------------------------
// Lives here, with the kernels' records, because the recovery receives the
// kernels' context; results/ is the only room that reads it.
struct ResultsSwitches {
    // QLR_C3D8R_GP_EXTRAP, set at all: reduced bricks extrapolate their
    // point values as full ones instead of averaging them.
    bool c3d8r_gauss_extrapolation = false;
    // QLR_S3_GPS_REC, set at all: elastic S3 shells are recovered from their
    // states instead of the displacements.
    bool s3_from_states = false;
    // QLR_S3_DKT_GPS, set at all: the same for S3 shells with at least 15
    // states.
    bool s3_dkt_from_states = false;
    // QLR_DEBUG_UR, set at all: raw displacements, rotations and the solved
    // systems are dumped by the run.
    bool debug_displacements = false;
};

// The records of a context built without a run: no switch set.
inline const ModelSwitches kNoModelSwitches{};
inline const MaterialSwitches kNoMaterialSwitches{};
inline const ElementSwitches kNoElementSwitches{};
inline const StructuralSwitches kNoStructuralSwitches{};
inline const AssemblySwitches kNoAssemblySwitches{};
inline const ResultsSwitches kNoResultsSwitches{};

}  // namespace quellarion
