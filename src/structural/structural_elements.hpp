#pragma once
// Linear stiffness of shells, membranes, beams, trusses and discrete elements.
#include <cstdint>
#include <memory>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct Element;
struct ElementState;

// Dense row-major stiffness: 6 DOFs per node for beams and shells, 3 otherwise.
std::vector<double> structural_element_stiffness(const KernelContext& ctx, const Model& model, std::int32_t element_id,
                                                 const Element& element);

// Internal force (fe), tangent (ke, when with_tangent) and new state of one
// structural element at the element displacements ue (d DOFs per node, as for
// the stiffness), starting from old_state at the increment start ue_start; X and
// Y are the nodal temperatures and their change over the increment.
void structural_element_internal_force_and_tangent(
    const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
    const std::vector<double>& ue_start, const std::vector<double>& ue,
    const ElementState& old_state, ElementState& new_state, std::vector<double>& fe,
    std::vector<double>& ke, const std::vector<double>& X, const std::vector<double>& Y,
    bool with_tangent);

// The force alone of one structural element, as
// structural_element_internal_force_and_tangent gives it without a tangent,
// at many trial displacements from one start and one old state (a difference
// tangent's columns): a layered shell sets up what the trial does not change
// once. The arguments are kept by reference and must outlive the object.
class StructuralForceAt {
public:
    StructuralForceAt(const KernelContext& ctx, const Model& model, std::int32_t element_id, const Element& element,
                      const std::vector<double>& ue_start, const ElementState& old_state,
                      const std::vector<double>& X, const std::vector<double>& Y);
    ~StructuralForceAt();
    StructuralForceAt(const StructuralForceAt&) = delete;
    StructuralForceAt& operator=(const StructuralForceAt&) = delete;
    void operator()(const std::vector<double>& ue, std::vector<double>& fe);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quellarion
