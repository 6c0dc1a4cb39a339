#pragma once
// The developer switches the static run's own loops read (increment control,
// Newton iterations, step paths), one record per subject, filled once at the
// run's start by driver/developer_switches; a default record is "no switch
// set". The records of the rooms below live in those rooms (model/kernel_switches,
// solvers/multigrid_switches).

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

}  // namespace quellarion
