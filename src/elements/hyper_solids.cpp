/*
 * Provides a form of the hyperelastic solid entry, without a kernel context argument, that rejects
 * any element type with an exception.
 */
#include "elements/hyper_solids.hpp"

#include <stdexcept>

namespace quellarion {

void hyper_solid_internal_force_and_tangent(HyperSolidRoute, const std::string& type,
                                            const NodeCoords&, const Mat6&, const Material&,
                                            const std::vector<double>&, const std::vector<double>&,
                                            const ElementState&, ElementState&,
                                            std::vector<double>&, std::vector<double>*,
                                            const std::vector<double>&, const std::vector<double>&,
                                            bool, const std::vector<double>&, bool, double,
                                            const Mat3*, std::int32_t, bool) {
    // The type name is the only argument used. Force, tangent and state are left untouched before
    // the throw, and the exception is a runtime_error, so handlers for domain_error do not catch
    // it.
    throw std::runtime_error("not implemented: hyperelastic and hyperfoam solids (" + type + ")");
}

}  // namespace quellarion
