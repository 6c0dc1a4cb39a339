#pragma once
// Output frames of a static run: one FieldResult per solved displacement vector.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "model/kernel_context.hpp"

namespace quellarion {

struct Model;
struct DofMap;
struct FieldResult;
struct PlasticState;

// time and increment set; every model node has zero displacement, strain,
// stress, von Mises and principal-strain entries, every element node of an
// element outside rigid bodies zero element-nodal strain and stress entries.
FieldResult zero_field(const Model& model, double time, std::int32_t increment);

// Recovers a frame from u (DofMap numbering) and the nodal temperature changes
// (current minus initial). Elements take their values from the committed states
// of plastic_state where their kind needs them, else from the displacements.
// Contact members stay empty. A node without coordinates or DofMap entry throws
// std::out_of_range; element routine errors pass through. The recovery's
// switches are ctx.results (with QLR_DEBUG_UR the raw displacements and
// rotations go to stdout first).
FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state);

class DeferredNodalPrincipals;

// The same into the storage of spare, a frame recovered before (of this model
// or another), whose content is replaced: its entries are taken over where
// their keys come again, so a run's later frames are not allocated anew. With
// deferred, the element-nodal and nodal maps but the displacements (and the
// maps of a model with springs) are left to deferred: the frame shows them
// empty until deferred completes it, which can then be done on another thread
// while the run goes on. The model must stay as it is until then.
FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state, FieldResult&& spare,
                           DeferredNodalPrincipals* deferred);

// What completes a frame that compute_fields recovered with it: the
// element-nodal maps, the nodal means and the principal strains they take
// (half the recovery's work), from the recovered elements it holds.
class DeferredNodalPrincipals {
public:
    DeferredNodalPrincipals();
    DeferredNodalPrincipals(DeferredNodalPrincipals&&) noexcept;
    DeferredNodalPrincipals& operator=(DeferredNodalPrincipals&&) noexcept;
    ~DeferredNodalPrincipals();

    // Nothing left to complete.
    bool empty() const;
    // Fills the frame's maps as compute_fields would have; the record is empty
    // afterwards, its storage kept for the next frame recovered with it.
    // Touches no other member of the frame.
    void complete(FieldResult& frame);

    struct Held;

private:
    friend FieldResult compute_fields(const KernelContext&, const Model&, const DofMap&, const std::vector<double>&,
                                      const std::map<std::int32_t, double>&, double, std::int32_t,
                                      const PlasticState*, FieldResult&&, DeferredNodalPrincipals*);
    std::unique_ptr<Held> held_;
};

}  // namespace quellarion
