#pragma once
// Shell kernels the structural dispatchers and the structural recovery call.
// Kept to declarations so the dispatchers, the recovery and the shell room
// meet at one small seam.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct Element;
struct ElementState;

// Linear stiffness of one S3/S3R/S4/S4R/STRI65/S8R/S8R5 element in global axes,
// dense row-major, 6 DOFs per node. model and elset are given together when the
// element's set has a composite section, else both are null.
std::vector<double> shell_stiffness(const KernelContext& ctx, const std::vector<std::array<double, 3>>& coords, double E,
                                    double nu, double t, bool triangle, bool reduced,
                                    const Model* model, const std::string* elset);

// Axisymmetric shell of revolution (x = r, y = z), 18 x 18 row-major.
std::vector<double> sax2_stiffness(const std::vector<std::array<double, 3>>& coords, double E,
                                   double nu, double t);

// Layered (elasto-plastic, finite-rotation) kernel of 3- and 4-node shells:
// f_int (6n) and K_t ((6n)^2) are overwritten, state_new gets its points.
void shell_element_plastic_internal(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                    const Element& element, const std::vector<double>& u_start,
                                    const std::vector<double>& u_trial,
                                    const ElementState& state_old, ElementState& state_new,
                                    std::vector<double>& f_int, std::vector<double>& K_t,
                                    const std::vector<double>& temperatures,
                                    const std::vector<double>& temperature_increments,
                                    bool want_tangent);

// The layered kernel's force alone, as shell_element_plastic_internal gives it
// without a tangent, at many trial displacements of one element from one start
// and one old state: what the trial does not change is set up once. The
// arguments are kept by reference and must outlive the object.
class LayeredShellForce {
public:
    LayeredShellForce(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                      const std::vector<double>& u_start, const ElementState& state_old,
                      const std::vector<double>& temperatures, const std::vector<double>& temperature_increments);
    ~LayeredShellForce();
    LayeredShellForce(const LayeredShellForce&) = delete;
    LayeredShellForce& operator=(const LayeredShellForce&) = delete;
    void force(const std::vector<double>& u_trial, std::vector<double>& f_int);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t size_;
};

// Shell branches of the structural nodal recovery (the quadratic S8R family and
// the 3/4-node shells). Returns false when the element takes no shell branch;
// outputs are already sized and zeroed by the caller.
bool shell_nodal_strain_stress(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                               const Element& element, const std::vector<double>& ue,
                               std::vector<std::array<double, 6>>& strain,
                               std::vector<std::array<double, 6>>& stress,
                               double thickness_position);

}  // namespace quellarion
