/*
 * Chooses how an increment attempt is solved. The continuation switches are reduced to a flat set,
 * combined into mode flags, and the flags are then ranked to give one strategy. The mode is kept
 * beside the strategy, since it also holds the substep count.
 */
#include "static/step/increment_strategy.hpp"

#include <algorithm>

namespace quellarion {

AttemptSwitches attempt_switches_of(const SpringContinuationSwitches& springs) {
    AttemptSwitches s;
    s.riks_hw = springs.joint.riks_hw;
    s.path_gamma = springs.path.on;
    s.joint = springs.joint.aug_riks;
    s.augmented = springs.augmented.on;
    s.table_extrap = springs.table.extrapolate;
    s.arclength_newton = springs.eta.on;
    s.eta_subdivisions = springs.eta.subdivisions;
    return s;
}

AttemptMode select_attempt_mode(const AttemptSwitches& s) {
    AttemptMode m;
    // The path parameter rules out both arc-length modes. With riks_hw and augmented on but joint
    // off, only joint_continuation is set; with joint and augmented on, both flags are set and
    // increment_strategy_of prefers the augmented one.
    m.joint_continuation = !s.path_gamma && (s.riks_hw || (s.joint && s.augmented));
    m.augmented = !s.path_gamma && s.augmented && (s.joint || !s.riks_hw);
    m.path_parameter = s.path_gamma;
    if (!m.augmented) {
        m.eta_substeps = s.table_extrap && s.arclength_newton;
        // Held within 1 to 64: 0 gives 1 and 100 gives 64.
        m.substeps = m.eta_substeps ? std::clamp(s.eta_subdivisions, 1, 64) : 1;
    }
    return m;
}

IncrementStrategy increment_strategy_of(const AttemptMode& mode, bool whole_step) {
    if (whole_step) return IncrementStrategy::whole_step_arc_length;
    // The flags are near-exclusive; where two are set, the first here carries
    // the attempt (the augmented controller runs the joint predictor itself).
    if (mode.path_parameter) return IncrementStrategy::path_parameter;
    if (mode.augmented) return IncrementStrategy::augmented_arc_length;
    if (mode.joint_continuation) return IncrementStrategy::joint_spring_plastic;
    if (mode.eta_substeps) return IncrementStrategy::eta_substeps;
    return IncrementStrategy::ordinary_newton;
}

const char* increment_strategy_name(IncrementStrategy s) {
    switch (s) {
        case IncrementStrategy::ordinary_newton: return "ordinary Newton";
        case IncrementStrategy::eta_substeps: return "eta substeps";
        case IncrementStrategy::augmented_arc_length: return "augmented arc length";
        case IncrementStrategy::joint_spring_plastic: return "joint spring-plastic";
        case IncrementStrategy::path_parameter: return "path parameter";
        case IncrementStrategy::whole_step_arc_length: return "whole-step arc length";
    }
    // Reached only by a value that matches no case above.
    return "?";
}

StepStrategy step_strategy_of(const SpringContinuationSwitches& springs, bool whole_step, int forced_substeps) {
    StepStrategy s;
    s.mode = select_attempt_mode(attempt_switches_of(springs));
    // Applied after the switches, so it overrides their substep count (200 becomes 64), but a
    // path, augmented or joint mode still decides the strategy. Zero or less leaves the mode
    // alone.
    if (forced_substeps > 0) {
        s.mode.eta_substeps = true;
        s.mode.substeps = std::min(forced_substeps, 64);
    }
    s.strategy = increment_strategy_of(s.mode, whole_step);
    return s;
}

}  // namespace quellarion
