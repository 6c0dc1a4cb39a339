#pragma once
// The developer switches the static run's own loops read (increment control,
// Newton iterations, step paths), one record per subject, filled once at the
// run's start by driver/developer_switches; a default record is "no switch
// set". The records of the rooms below live in those rooms (model/kernel_switches,
// solvers/multigrid_switches, input/input_switches).

namespace quellarion {

// ---- static/: increment control and the step's time controls ---------------
struct IncrementSwitches {
    // QLR_NLGEOM_DU_BOX_FRAC, leading positive number: the largest displacement
    // change of a C3D6 increment, as a fraction of the node box diagonal.
    double du_box_fraction = 0.4;
    // QUELLARION_SPRING_EXTRAP_PLASTIC_DT_SUB, leading positive number.
    double plastic_spring_dt_target = 0.0012;
    // QUELLARION_SPRING_EXTRAP_TABLE_EVENT_DT, leading positive number.
    double table_event_dt = 5e-5;
    // QUELLARION_SPRING_EXTRAP_TABLE_CROSS_DT, leading positive number.
    double table_cross_dt = 2e-5;
    // QUELLARION_SPRING_EXTRAP_ARCLENGTH_DS, leading positive number.
    double extrap_arclength_ds = 0.04;
    // QUELLARION_SPRING_EXTRAP_ARCLENGTH_W, leading positive number.
    double extrap_arclength_weight = 2.0;
    // QUELLARION_PLASTIC_SPRING_SUBSTEP, begins with "1".
    bool plastic_spring_substep = false;
    // QLR_STATIC_DT_MAX set at all: the cap below replaces the T/max_inc cap.
    bool static_dt_max_set = false;
    // QLR_STATIC_DT_MAX, whole value a positive number; 0 (no cap) otherwise.
    double static_dt_max = 0.0;
    // QLR_DTCAP_FULL_INC, set at all: the T/max_inc cap divides by max_inc
    // even above 100.
    bool dt_cap_full_increments = false;
};

// ---- static/: the Newton iterations of an attempt ------------------------
struct NewtonSwitches {
    // QLR_DEBUG_PRESCRIBED, set at all: an iteration that misses a prescribed
    // value lists every DOF off its value.
    bool debug_prescribed = false;
    // QLR_LEGACY_RESIDUAL_ONLY, set at all: convergence on the residual alone.
    bool legacy_residual_only = false;
    // QLR_STRICT_PRESCRIBED_SLAVES, set at all: the prescribed check also
    // covers constrained and rotation-corrected DOFs.
    bool strict_prescribed_slaves = false;
    // QLR_DIAGNOSTIC_STRICT_NEWTON, set at all: no relaxed acceptance.
    bool strict_convergence = false;
};

// ---- static/: the path-following continuation of NLGEOM steps -------------
struct ArcLengthSwitches {
    // QUELLARION_NLGEOM_ARCLENGTH, begins with "1": every eligible NLGEOM step
    // asks for the continuation, RIKS or not.
    bool requested = false;
    // QUELLARION_NLGEOM_ARCLENGTH_DS, _DS_MIN, _DS_MAX, _PSI, leading positive
    // numbers: the initial, smallest and largest arc length, and the weight of
    // the load term in the constraint.
    double ds = 0.02;
    double ds_min = 1e-6;
    double ds_max = 0.25;
    double psi = 1.0;
    // QUELLARION_NLGEOM_LAM_FIXED_STEP: "1" exactly is 1e-5, else the leading
    // number when above zero; 0 (arc-length, no fixed scan) otherwise.
    double lam_fixed_step = 0.0;
    // QUELLARION_NLGEOM_ARCLENGTH_MAX_NEWTON, _MAX_STEPS: the leading whole
    // number when within [1, 9999999]: iteration limit of each corrector and
    // continuation attempts of one step, cut-backs included.
    int max_newton = 40;
    int max_steps = 50000;
    // QUELLARION_NLGEOM_ARCLENGTH_BORDERED: unset or beginning with "1", the
    // arc's corrector solves equilibrium and the arc together; any other value
    // selects Newton at the predicted load fraction, which cannot follow the
    // path through a limit load.
    bool bordered = true;
};

}  // namespace quellarion
