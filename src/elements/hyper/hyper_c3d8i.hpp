#pragma once
// The incompatible-mode hexahedron (C3D8I, C3D8IH) at finite strain: 13
// enhanced modes (nine Wilson-type, four volumetric) solved element by element
// by a damped local Newton on the configuration of the last converged state,
// for a plain isotropic elastic material and for hyperfoam-type materials (with
// an extended-precision variant for strongly cancelling foam coefficients).
// The elastic kernel also gives the derivative of its force with the modes
// condensed out; the entry differences the foam kernels' force for theirs.
#include <memory>
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct ElementState;

// One element's kernel, set up once per call of the entry (geometry, history,
// coefficients, thermal stretches) and then evaluated at many displacements
// without allocating: a difference tangent runs 49 evaluations.
class IncompatibleModeElement {
public:
    IncompatibleModeElement();
    ~IncompatibleModeElement();
    IncompatibleModeElement(const IncompatibleModeElement&) = delete;
    IncompatibleModeElement& operator=(const IncompatibleModeElement&) = delete;
    // The referenced material and old state must outlive the evaluations.
    void setup_elastic(const NodeCoords& coords, const Material& m,
                       const std::vector<double>& u_start, const ElementState& old_state,
                       bool strain_without_volumetric_modes);
    void setup_foam(const NodeCoords& coords, const Material& m,
                    const std::vector<double>& u_start, const ElementState& old_state,
                    bool thermal, const std::vector<double>& T, const std::vector<double>& dT,
                    const Mat3* orientation);
    // Force (24) and the 8 point states at u; f is replaced.
    void force(const std::vector<double>& u, ElementState& state, std::vector<double>& f);
    // The same force at u near the last force() of an elastic element, its
    // modes solved from that one's amplitudes (the same as force() otherwise):
    // for the difference columns of the tangent.
    void force_near_last(const std::vector<double>& u, ElementState& state, std::vector<double>& f);
    // force() and, for the elastic kernel, the derivative of that force with
    // the modes condensed out (K, 576 row-major); false, K untouched, for foam.
    bool force_and_tangent(const std::vector<double>& u, ElementState& state, std::vector<double>& f,
                           std::vector<double>& K);
    bool extended_precision() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Messages "不兼容常弹性..." (see the source); std::domain_error throughout.
void incompatible_elastic_force(const NodeCoords& coords, const Material& m,
                                const std::vector<double>& u_start, const std::vector<double>& u,
                                const ElementState& old_state, ElementState& new_state,
                                std::vector<double>& f_int, bool strain_without_volumetric_modes);

// Messages "不兼容泡沫..."; hands the call to the extended-precision kernel when
// the coefficient sum S at the centre temperature is positive and 100000 S is
// below the sum of the magnitudes.
void incompatible_hyperfoam_force(const NodeCoords& coords, const Material& m,
                                  const std::vector<double>& u_start,
                                  const std::vector<double>& u, const ElementState& old_state,
                                  ElementState& new_state, std::vector<double>& f_int,
                                  bool thermal, const std::vector<double>& T,
                                  const std::vector<double>& dT, const Mat3* orientation);
// True when the coefficients at the element's centre temperature select the
// extended-precision kernel.
bool incompatible_hyperfoam_needs_precision(const Material& m, const std::vector<double>& T);

}  // namespace quellarion
