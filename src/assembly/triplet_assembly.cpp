#include "assembly/triplet_assembly.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_boundary.hpp"
#include "model/dof_map.hpp"
#include "assembly/element_dofs.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/node_transforms.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "structural/connectors.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

void scatter_element(const AffineConstraints& constraints, const std::vector<int>& edofs,
                     const std::vector<double>& ke, TripletList& out) {
    const std::size_t n = edofs.size();
    if (constraints.empty()) {
        // The common case, kept free of calls: the entries go in as they are.
        for (std::size_t p = 0; p < n; ++p) {
            const int r = edofs[p];
            if (r < 0) continue;
            const double* row = ke.data() + p * n;
            for (std::size_t q = 0; q < n; ++q) {
                const double v = row[q];
                if (std::abs(v) < 1e-30 || edofs[q] < 0) continue;
                out.push_back({r, edofs[q], v});
            }
        }
        return;
    }
    for (std::size_t p = 0; p < n; ++p) {
        const double* row = ke.data() + p * n;
        for (std::size_t q = 0; q < n; ++q) {
            constraints.add_to_triplets(out, edofs[p], edofs[q], row[q]);
        }
    }
}

// Entries a thread is likely to produce: its share of the element matrices, so
// that the lists grow rarely inside the loop.
std::size_t expected_entries_per_slot(
    const std::vector<const std::pair<const std::int32_t, Element>*>& elements, int slots) {
    std::size_t total = 0;
    for (const auto* e : elements) {
        const std::size_t m = 3 * e->second.nodes.size();
        total += m * m;
    }
    const std::size_t floor = (elements.size() / static_cast<std::size_t>(slots) + 1) * 64;
    return std::max(floor, total / static_cast<std::size_t>(slots) + 576);
}

void stabilise_rows(TripletList& out, const DofMap& dof_map,
                    const AffineConstraints& constraints) {
    const int ndof = dof_map.ndof;
    if (ndof <= 0) return;
    std::vector<double> rowabs(static_cast<std::size_t>(ndof), 0.0);
    std::vector<double> diag(static_cast<std::size_t>(ndof), 0.0);
    for (const Triplet& t : out) {
        if (t.row < 0 || t.row >= ndof) continue;
        rowabs[static_cast<std::size_t>(t.row)] += std::abs(t.value);
        if (t.col == t.row) diag[static_cast<std::size_t>(t.row)] += t.value;
    }
    double s = 1.0;
    for (double d : diag) s = std::max(s, std::abs(d));
    const double threshold = s * 1.4210854715202004e-14;  // 2^-46
    const double spring = 1e-10 * s;
    const int dpn = dof_map.dofs_per_node;
    for (int i = 0; i < ndof; ++i) {
        if (constraints.is_constrained(i)) continue;
        const auto k = static_cast<std::size_t>(i);
        const bool idle_rotation = dpn > 0 && i % dpn > 2 && std::abs(diag[k]) < threshold;
        if (idle_rotation || rowabs[k] < threshold) out.push_back({i, i, spring});
    }
    for (const auto& [slave, line] : constraints.lines) {
        if (slave >= 0 && slave < ndof) out.push_back({slave, slave, 1.0});
    }
}

}  // namespace

void assemble_sparse_trips(const Model& model, const DofMap& dof_map,
                           const AffineConstraints& constraints, TripletList& out) {
    ElementPropertyScope scope(model, use_element_property_index(model));
    out.clear();
    const int ndof = dof_map.ndof;
    const NodeTransforms transforms = build_node_transforms(model);

    std::vector<const std::pair<const std::int32_t, Element>*> elements;
    elements.reserve(model.elements.size());
    for (const auto& entry : model.elements) elements.push_back(&entry);

    const int slots = std::max(1, omp_get_max_threads());
    std::vector<TripletList> lists(static_cast<std::size_t>(slots));
    const ElementPropertyIndex* index = scope.index();
    const std::size_t per_slot = expected_entries_per_slot(elements, slots);
    std::vector<TripletList> overflow;
    std::exception_ptr failure;
    const long long count = static_cast<long long>(elements.size());

#pragma omp parallel
    {
        ElementPropertyBinding binding(index);
        const int tid = omp_get_thread_num();
        // A team larger than the slot count cannot happen with the default team
        // size, but a slot is never shared between threads.
        TripletList local_overflow;
        TripletList& mine = tid < slots ? lists[static_cast<std::size_t>(tid)] : local_overflow;
        mine.reserve(tid == 0 ? per_slot + 2 * static_cast<std::size_t>(std::max(ndof, 0))
                              : per_slot);
        std::vector<double> ke;
        std::vector<int> edofs;

#pragma omp for schedule(guided, 1)
        for (long long pos = 0; pos < count; ++pos) {
            const auto& [eid, element] = *elements[static_cast<std::size_t>(pos)];
            try {
                if (!is_stiffness_bearing(model, eid, element)) continue;
                const int d = assembly_element_ke(model, eid, element, transforms, ke);
                fill_edofs(dof_map, element, d, edofs);
                const std::size_t n = edofs.size();
                if (ke.size() != n * n) {
                    throw std::runtime_error("单元刚度维度不匹配 eid=" + std::to_string(eid));
                }
                scatter_element(constraints, edofs, ke, mine);
            } catch (...) {
#pragma omp critical(qlr_triplet_failure)
                {
                    if (!failure) failure = std::current_exception();
                }
            }
        }
        if (tid >= slots && !local_overflow.empty()) {
#pragma omp critical(qlr_triplet_overflow)
            overflow.push_back(std::move(local_overflow));
        }
    }
    if (failure) std::rethrow_exception(failure);
    for (auto& l : overflow) lists.push_back(std::move(l));

    std::size_t total = 0;
    for (const auto& l : lists) total += l.size();
    // Slot 0 is taken over instead of copied; with one thread nothing is copied.
    out = std::move(lists[0]);
    out.reserve(total + 2 * static_cast<std::size_t>(std::max(ndof, 0)));
    for (std::size_t k = 1; k < lists.size(); ++k) {
        out.insert(out.end(), lists[k].begin(), lists[k].end());
        TripletList().swap(lists[k]);
    }

    add_spring_triplets(out, model, dof_map, constraints, nullptr, false);
    add_connector_triplets(out, model, dof_map, constraints);
    add_coupling_boundary_triplets(out, model, dof_map, constraints);

    if (ndof < 0) throw std::invalid_argument("稀疏行数不能为负数");
    stabilise_rows(out, dof_map, constraints);
}

void apply_affine_load(const AffineConstraints& constraints, const std::vector<double>& f,
                       std::vector<double>& out) {
    out.assign(f.size(), 0.0);
    for (std::size_t i = 0; i < f.size(); ++i) {
        constraints.add_to_vector(out, static_cast<int>(i), f[i]);
    }
}

}  // namespace quellarion
