#pragma once
// Hyperfoam fit to one uniaxial curve without lateral measurements, for a foam
// that does not contract laterally (zero Poisson parameter).
#include <utility>
#include <vector>

namespace quellarion {

// points: (nominal stress, nominal strain) in deck order; n: term count 1..6.
// Returns the 3N coefficient vector (Poisson entries zero) or throws
// std::runtime_error with the cause.
std::vector<double> fit_uniaxial_zero_lateral(const std::vector<std::pair<double, double>>& points,
                                              int n);

}  // namespace quellarion
