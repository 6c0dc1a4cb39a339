#pragma once
// One-term hyperfoam fit to a simple-shear curve without transverse stresses.
#include <utility>
#include <vector>

namespace quellarion {

// points: (nominal shear stress, shear strain) in deck order. Returns
// (mu, alpha) or throws std::runtime_error with the cause.
std::pair<double, double> fit_n1_simple_shear(const std::vector<std::pair<double, double>>& points);

}  // namespace quellarion
