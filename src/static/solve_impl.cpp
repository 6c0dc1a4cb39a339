/*
 * Throws std::runtime_error on every call, so no summary is returned and none of the arguments is
 * used.
 */
#include "static/solve_impl.hpp"

#include <stdexcept>

namespace quellarion {

SolveSummary solve_impl(const SolverOptions& options, std::ostream* console,
                        LiveResults* publisher) {
    (void)options;
    (void)console;
    (void)publisher;
    throw std::runtime_error("not implemented: static solve");
}

}  // namespace quellarion
