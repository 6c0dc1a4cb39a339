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
struct StructuralSwitches {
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
