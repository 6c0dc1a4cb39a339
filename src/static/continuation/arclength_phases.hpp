#pragma once
// The continuation's clock: the seconds of a continued step split into the
// phases the increment loop reports, each lap ending one phase and starting
// the next, so that they add up to the whole continuation.
#include <chrono>

#include "static/state/run_state.hpp"

namespace quellarion {

class ContinuationPhases {
public:
    // The time since the last lap goes to the phase.
    void lap(double IncrementPhaseSeconds::*phase) {
        const auto now = std::chrono::steady_clock::now();
        seconds.*phase += std::chrono::duration<double>(now - mark_).count();
        mark_ = now;
    }

    IncrementPhaseSeconds seconds;

private:
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

inline void lap_phase(ContinuationPhases* phases, double IncrementPhaseSeconds::*phase) {
    if (phases != nullptr) phases->lap(phase);
}

// The sum of the timed phases (analyses are a count, not time).
inline double phase_total(const IncrementPhaseSeconds& p) {
    return p.assembly + p.constraints + p.factorisation + p.solve + p.line_search + p.convergence + p.loads +
           p.state_update + p.screening + p.recovery + p.publication + p.other;
}

}  // namespace quellarion
