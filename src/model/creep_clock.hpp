#pragma once
// The time of the increment being solved, as the creep and viscoelastic
// updates see it.

namespace quellarion {

struct CreepClock {
    bool clock_active = false;
    double clock_dt = 0.0;       // increment time
    double clock_t_start = 0.0;  // total time at the start of the increment
    double clock_t_end = 0.0;    // total time at its end
    double clock_abs_zero = 0.0; // absolute zero of the temperature scale
};

// The clock of a point update outside a run's increment: no time passes.
inline const CreepClock kIdleCreepClock{};

}  // namespace quellarion
