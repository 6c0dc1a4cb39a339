#pragma once
// What the path-parameter continuation of the spring extrapolation keeps for a
// step: set up before the step's first increment and kept across its
// increments and attempts (a cutback does not reset it). The reference fields
// and the activation fraction are shared with the branch predictor of the
// joint continuation.
#include <vector>

#include "model/state_records.hpp"

namespace quellarion {

struct PathGammaState {
    bool reference_ready = false;   // the reference state was computed in this step
    bool reference_armed = false;   // and may be used
    std::vector<double> reference_u;
    PlasticState reference_ps;      // the reference of every path-parameter blend
    int branch_sign = 0;            // +1 or -1 once a branch is chosen
    double stage = 0.0;             // homotopy stage in [0, 1]
    int fsm = 0;                    // 0: the path parameter ramps at held load; 1: the load advances
    double gamma_carry = 0.0;       // carried between passes and increments
    double last_gamma = 0.0;        // of the last accepted step
    double indep_gamma = 0.0;       // kept for the independent mode and for retries
    double step_scale = 1.0;        // of the micro steps; halved per rollback, never below 0.125
    int retry_count = 0;            // since the last phase change
    int closure_flag = 0;           // the load-target closure window was entered
    bool burst_valid = false;       // a burst snapshot exists
    double burst_lam = -1.0;
    std::vector<double> burst_u;
    PlasticState burst_ps;
    double peeq_ref = -1.0;         // plastic-strain proxy of the predictor's first run in the step
    double lam_on = -1.0;           // activation fraction, negative until activated in the step
    double force_homotopy_lam = -1.0;  // where the spring force homotopy began

    // 0.5 on the negative branch, else 1.
    double gamma_scale() const { return branch_sign == -1 ? 0.5 : 1.0; }
};

}  // namespace quellarion
