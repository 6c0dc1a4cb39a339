#pragma once
// Output frames of a static run: one FieldResult per solved displacement vector.
#include <cstdint>
#include <map>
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
// deferred, the frame's nodal_eprin1 stays empty and deferred holds what
// completes it: the principal strains, half the recovery's work, can then be
// taken on another thread while the run goes on.
FieldResult compute_fields(const KernelContext& ctx, const Model& model, const DofMap& dof_map, const std::vector<double>& u,
                           const std::map<std::int32_t, double>& nodal_dT, double time,
                           std::int32_t increment, const PlasticState* plastic_state, FieldResult&& spare,
                           DeferredNodalPrincipals* deferred);

// The largest principal strains that a frame's nodal means take, each computed
// from the frame's own element-nodal strain (those of circular beam sections
// and of elements that list a node twice are computed at once and kept here).
class DeferredNodalPrincipals {
public:
    bool empty() const { return node_ids_.empty(); }
    // Fills frame.nodal_eprin1 (the frame compute_fields gave with this) as
    // compute_fields would have, in the frame's own element-nodal strains; the
    // record is empty afterwards. Reads frame.elnodal_e only.
    void complete(FieldResult& frame);

private:
    friend FieldResult compute_fields(const KernelContext&, const Model&, const DofMap&, const std::vector<double>&,
                                      const std::map<std::int32_t, double>&, double, std::int32_t,
                                      const PlasticState*, FieldResult&&, DeferredNodalPrincipals*);
    struct Entry {
        std::int32_t element = 0;
        std::int32_t node = 0;
        std::uint32_t position = 0;  // of the node in node_ids_
        bool derived = false;        // from the frame's strain, else value
        double value = 0.0;
    };
    std::vector<Entry> entries_;  // every node listing of the recovered elements, in summation order
    std::vector<std::int32_t> node_ids_;
    std::vector<int> counts_;
    std::map<std::int32_t, double> nodal_;  // the frame's map, taken over when filled
};

}  // namespace quellarion
