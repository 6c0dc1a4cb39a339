// Shells are refused by the deck reader until their kernels exist; these only
// guard a caller that slips past that refusal.
#include <stdexcept>

#include "model/model.hpp"
#include "structural/shell_kernels.hpp"

namespace quellarion {

std::vector<double> shell_stiffness(const std::vector<std::array<double, 3>>&, double, double,
                                    double, bool, bool, const Model*, const std::string*) {
    // Throws rather than returning an empty vector, which a caller would index as a dense matrix
    // of 6 DOFs per node.
    throw std::runtime_error("not implemented: shell stiffness");
}

std::vector<double> sax2_stiffness(const std::vector<std::array<double, 3>>&, double, double,
                                   double) {
    throw std::runtime_error("not implemented: axisymmetric shell stiffness");
}

void shell_element_plastic_internal(const Model&, std::int32_t, const Element& element,
                                    const std::vector<double>&, const std::vector<double>&,
                                    const ElementState&, ElementState&, std::vector<double>&,
                                    std::vector<double>&, const std::vector<double>&,
                                    const std::vector<double>&, bool) {
    // The element is the one argument that is read: its type goes into the message, so the error
    // tells which kind of shell got this far.
    throw std::runtime_error("not implemented: shell internal force (" + element.type + ")");
}

bool shell_nodal_strain_stress(const Model&, std::int32_t, const Element&,
                               const std::vector<double>&, std::vector<std::array<double, 6>>&,
                               std::vector<std::array<double, 6>>&, double) {
    // Unlike the stiffness and force entries this one does not throw: false is the ordinary answer
    // for an element that takes no shell branch, and the strain and stress arrays stay as the
    // caller passed them.
    return false;
}

}  // namespace quellarion
