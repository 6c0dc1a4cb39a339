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
#include <string>

namespace quellarion {

// ---- model/ ---------------------------------------------------------------
struct ModelSwitches {
};

// ---- materials/ -----------------------------------------------------------
struct MaterialSwitches {
};

// ---- elements/ ------------------------------------------------------------
struct ElementSwitches {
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
