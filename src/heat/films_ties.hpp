#pragma once
// Surface terms of the conduction solver: the heat solver's face table of the
// linear solids, film matrices and loads, and tie couplings that make each slave
// temperature a weighted sum of master temperatures.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quellarion {
struct Model;
}

namespace quellarion::heat {

struct FaceFilmMatrix {
    std::vector<std::int32_t> local_nodes;
    std::vector<double> matrix;  // m x m row-major
    std::vector<double> load;
};

// Local nodes (0-based) of face (1-based) of a linear solid; empty for any other
// type or face number.
std::vector<std::int32_t> element_face_local_nodes(const std::string& type, std::int32_t face);

// Film h (T - T_sink) on one face; empty record for h == 0 or a face the table
// does not list (never the whole element).
FaceFilmMatrix element_face_film(const std::string& type, const std::vector<std::array<double, 3>>& x,
                                 std::int32_t face, double h, double sink);

bool project_face_nodes(const Model& model, const std::vector<std::int32_t>& face_nodes,
                        const std::array<double, 3>& p, std::vector<double>& weights,
                        double& distance);

using TieCouplings = std::map<std::int32_t, std::vector<std::pair<std::int32_t, double>>>;

// Couplings of every tie of the model. A slave carrying a fixed temperature keeps
// it (no coupling); a slave's own weight on a master face it belongs to is
// eliminated; chains are closed by substitution and cycles refused (InputError
// INVALID_INPUT "*TIE"). Faces of 10/15/20-node elements are refused likewise.
TieCouplings build_heat_tie_couplings(const Model& model,
                                      const std::map<std::int32_t, double>& fixed);

}  // namespace quellarion::heat
