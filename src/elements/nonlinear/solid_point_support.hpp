#pragma once
// What every nonlinear continuum path of the solid entry reads: the call's
// arguments in one record, point temperatures, the thermal part of a strain
// increment and the committed state of a point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "elements/linear/solid_dispatch.hpp"
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct ElementState;
struct GaussPointState;
struct PlaneContinuationInputs;

struct SolidKernelArgs {
    const std::string& type;
    const NodeCoords& coords;
    const Mat6& D;
    const Material& material;
    const std::vector<double>& u_prev;
    const std::vector<double>& u;
    const ElementState& old_state;
    const std::vector<double>& T;         // current nodal temperatures
    const std::vector<double>& dT;        // their increment over the increment
    const std::vector<double>& dT_total;  // their change from the initial temperatures
    bool nlgeom;
    bool enhanced;
    double hourglass_scale;
    const Mat3* orientation;
    std::int32_t element_id;
    bool hybrid;
    const KernelContext& ctx;
    // Set while the C3D8 difference driver evaluates the element itself (and
    // in the calls of its difference quotient), so that it is not re-entered.
    bool in_difference_driver;
    // The element's path-parameter vector (d f / d gamma, added to) or null.
    std::vector<double>* path_gamma;
    // The spring continuation's inputs of the finite-strain plane kernel, or
    // null for none.
    const PlaneContinuationInputs* plane_continuation;
};

// sum N_i v_i over the first n values when v holds at least n, else 0.
double interpolate_nodal(const std::vector<double>& v, const double* N, std::size_t n);
// Mean of the first n values when v holds at least n, else 0.
double mean_nodal(const std::vector<double>& v, std::size_t n);
// Removes the secant thermal strain between T - dT and T from the normal
// components (per axis for orthotropic expansion); nothing for |dT| <= 1e-20.
void subtract_thermal_strain(const Material& m, double T, double dT, Vec6& strain);
// Entry i of the committed points, or a zeroed state.
const GaussPointState& old_point(const ElementState& state, std::size_t i);
// True when the material's expansion is not identically zero.
bool material_has_thermal_expansion(const Material& m);
// Restrained expansion force from the initial temperatures to the current ones
// for the linear paths (the element library's thermal load of the type), or
// an empty vector when nothing expands.
std::vector<double> linear_path_thermal_force(const SolidKernelArgs& a, const Mat6& D);

}  // namespace quellarion
