#pragma once
// The clock of an incremental step's phases: each lap ends one phase and
// starts the next, so the phases add up to the whole loop.
#include <chrono>

namespace quellarion {

class PhaseClock {
public:
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(now - mark_).count();
        mark_ = now;
        return d;
    }

private:
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

}  // namespace quellarion
