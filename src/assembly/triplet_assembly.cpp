#include "assembly/triplet_assembly.hpp"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/coupling_boundary.hpp"
#include "model/dof_map.hpp"
#include "assembly/element_dofs.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/node_transforms.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/step_kernel_state.hpp"
#include "assembly/connector_equations.hpp"
#include "structural/springs.hpp"

namespace quellarion {

namespace {

// Writes the element's entries, as they are, from dst on; returns their count.
std::size_t scatter_unconstrained(const std::vector<int>& edofs, const std::vector<double>& ke,
                                  Triplet* dst) {
    const std::size_t n = edofs.size();
    Triplet* at = dst;
    for (std::size_t p = 0; p < n; ++p) {
        const int r = edofs[p];
        if (r < 0) continue;
        const double* row = ke.data() + p * n;
        for (std::size_t q = 0; q < n; ++q) {
            const double v = row[q];
            if (std::abs(v) < 1e-30 || edofs[q] < 0) continue;
            *at++ = Triplet{r, edofs[q], v};
        }
    }
    return static_cast<std::size_t>(at - dst);
}

void scatter_constrained(const AffineConstraints& constraints, const std::vector<int>& edofs,
                         const std::vector<double>& ke, TripletList& out) {
    const std::size_t n = edofs.size();
    for (std::size_t p = 0; p < n; ++p) {
        const double* row = ke.data() + p * n;
        for (std::size_t q = 0; q < n; ++q) {
            constraints.add_to_triplets(out, edofs[p], edofs[q], row[q]);
        }
    }
}

// Every fresh page of the list costs a fault when first written, and faults are
// slow (and serialised on some virtual machines): for a large list, huge pages
// cut them by a factor of 512. A hint only; where unsupported nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes) {
    constexpr std::size_t kLarge = std::size_t{64} << 20;
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < kLarge) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The most entries an element can give without constraints: its whole matrix.
std::size_t element_entry_bound(const Element& e, int dofs_per_node) {
    const std::size_t m = static_cast<std::size_t>(std::max(dofs_per_node, 3)) * e.nodes.size();
    return m * m;
}

// Each row's sum of absolute values and its diagonal, over the list in list
// order (the sums of a row are then bit for bit the same for any thread count).
struct RowSums {
    std::vector<double> abs;
    std::vector<double> diag;
    std::size_t summed = 0;  // entries of the list already in the sums
};

// Where each element's entries lie in a list written in place: the element
// blocks follow each other in element order; an element's rows lie within
// [row_lo, row_hi].
struct ElementBlocks {
    std::vector<std::uint32_t> entries;
    std::vector<std::int32_t> row_lo;
    std::vector<std::int32_t> row_hi;
};

// The element blocks of the list, summed by row owner: each thread owns a
// range of rows and reads, in element order, the blocks that may hold them,
// so every row adds its entries in list order, and every block is read by
// about one thread. No thread needs a copy of the sums.
void sum_element_blocks(const TripletList& out, const ElementBlocks& blocks, int ndof, RowSums& sums) {
    const std::size_t count = blocks.entries.size();
    std::vector<std::size_t> offset(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) offset[k + 1] = offset[k] + blocks.entries[k];
    if (offset[count] > out.size()) return;
    double* const abs = sums.abs.data();
    double* const diag = sums.diag.data();
#pragma omp parallel
    {
        const int team = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const auto lo = static_cast<std::int32_t>(static_cast<std::int64_t>(ndof) * t / team);
        const auto hi = static_cast<std::int32_t>(static_cast<std::int64_t>(ndof) * (t + 1) / team);
        for (std::size_t k = 0; k < count; ++k) {
            if (blocks.entries[k] == 0 || blocks.row_hi[k] < lo || blocks.row_lo[k] >= hi) continue;
            for (std::size_t i = offset[k]; i < offset[k + 1]; ++i) {
                const Triplet& e = out[i];
                if (e.row < lo || e.row >= hi) continue;
                abs[e.row] += std::abs(e.value);
                if (e.col == e.row) diag[e.row] += e.value;
            }
        }
    }
    sums.summed = offset[count];
}

void stabilise_rows(TripletList& out, const DofMap& dof_map,
                    const AffineConstraints& constraints, RowSums& sums) {
    const int ndof = dof_map.ndof;
    if (ndof <= 0) return;
    // The entries not yet summed, in list order on one thread.
    std::vector<double>& rowabs = sums.abs;
    std::vector<double>& diag = sums.diag;
    for (std::size_t i = sums.summed; i < out.size(); ++i) {
        const Triplet& t = out[i];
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

void assemble_sparse_trips(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                           const AffineConstraints& constraints, TripletList& out) {
    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    out.clear();
    const int ndof = dof_map.ndof;
    const NodeTransforms transforms = build_node_transforms(model);

    std::vector<const std::pair<const std::int32_t, Element>*> elements;
    elements.reserve(model.elements.size());
    for (const auto& entry : model.elements) elements.push_back(&entry);

    // Each thread takes one contiguous run of element positions and the runs are
    // joined in order, so the list is the same, entry for entry, for any thread
    // count. The runs are cut by the entries they may give, not by count.
    const int slots = std::max(1, omp_get_max_threads());
    const long long count = static_cast<long long>(elements.size());
    std::vector<std::size_t> bound_before(elements.size() + 1, 0);
    for (std::size_t k = 0; k < elements.size(); ++k) {
        bound_before[k + 1] = bound_before[k] + element_entry_bound(elements[k]->second, dof_map.dofs_per_node);
    }
    std::vector<long long> run_start(static_cast<std::size_t>(slots) + 1, count);
    run_start[0] = 0;
    for (int t = 1; t < slots; ++t) {
        const std::size_t goal = bound_before.back() / static_cast<std::size_t>(slots) * static_cast<std::size_t>(t);
        run_start[static_cast<std::size_t>(t)] = static_cast<long long>(
            std::lower_bound(bound_before.begin(), bound_before.end(), goal) - bound_before.begin());
        run_start[static_cast<std::size_t>(t)] = std::min(run_start[static_cast<std::size_t>(t)], count);
    }
    const std::size_t extra = tangent_slack(ndof);
    ElementBlocks blocks;

    // In place: without constraints an element gives at most its bound, so each
    // run writes straight into its own stretch of the one list, sized once, and
    // the stretches are closed up in order afterwards (nothing moves when every
    // bound is met). Otherwise (constraints can give more entries than that)
    // each run fills a list of its own and the lists are joined in order.
    // Returns false when an element gave more than its bound in place.
    const auto assemble_runs = [&](bool in_place) {
        std::vector<TripletList> lists(in_place ? 0 : static_cast<std::size_t>(slots));
        std::vector<std::size_t> written(static_cast<std::size_t>(slots), 0);
        out.clear();
        if (in_place) {
            out.resize(bound_before.back() + extra);
            prefer_huge_pages(out.data(), out.size() * sizeof(Triplet));
            blocks.entries.assign(elements.size(), 0);
            blocks.row_lo.assign(elements.size(), 0);
            blocks.row_hi.assign(elements.size(), -1);
        }
        // The failure of the lowest element position is reported, whatever the
        // thread count; nothing is thrown inside the parallel region.
        std::exception_ptr failure;
        long long failure_pos = count;
        std::exception_ptr region_failure;
        bool overflow = false;

#pragma omp parallel num_threads(slots)
        {
            const int tid = omp_get_thread_num();
            const int team = omp_get_num_threads();
            // A smaller team than asked for: each thread also takes the runs of
            // the missing threads, still in order.
            for (int slot = tid; slot < slots; slot += team) {
                try {
                    const auto s = static_cast<std::size_t>(slot);
                    const long long first = run_start[s];
                    const long long last = run_start[s + 1];
                    const std::size_t from = bound_before[static_cast<std::size_t>(first)];
                    const std::size_t room = bound_before[static_cast<std::size_t>(last)] - from;
                    Triplet* const stretch = in_place ? out.data() + from : nullptr;
                    std::size_t used = 0;
                    // The first run's list becomes the whole list: room for all
                    // of it is reserved once (pages never written cost nothing).
                    if (!in_place && slot == 0) lists[s].reserve(bound_before.back() + extra);
                    thread_local std::vector<double> ke;
                    thread_local std::vector<int> edofs;
                    for (long long pos = first; pos < last; ++pos) {
                        const auto& [eid, element] = *elements[static_cast<std::size_t>(pos)];
                        try {
                            if (!is_stiffness_bearing(model, eid, element)) continue;
                            const int d = assembly_element_ke(ctx, model, eid, element, transforms, ke);
                            fill_edofs(dof_map, element, d, edofs);
                            const std::size_t n = edofs.size();
                            if (ke.size() != n * n) {
                                throw std::runtime_error("单元刚度维度不匹配 eid=" + std::to_string(eid));
                            }
                            if (!in_place) {
                                scatter_constrained(constraints, edofs, ke, lists[s]);
                            } else if (used + n * n <= room) {
                                const std::size_t written = scatter_unconstrained(edofs, ke, stretch + used);
                                used += written;
                                const auto k = static_cast<std::size_t>(pos);
                                blocks.entries[k] = static_cast<std::uint32_t>(written);
                                std::int32_t lo = std::numeric_limits<std::int32_t>::max(), hi = -1;
                                for (const int r : edofs) {
                                    if (r < 0) continue;
                                    lo = std::min(lo, r);
                                    hi = std::max(hi, r);
                                }
                                blocks.row_lo[k] = lo;
                                blocks.row_hi[k] = hi;
                            } else {
#pragma omp atomic write
                                overflow = true;
                                break;
                            }
                        } catch (...) {
#pragma omp critical(qlr_triplet_failure)
                            {
                                if (pos < failure_pos) {
                                    failure_pos = pos;
                                    failure = std::current_exception();
                                }
                            }
                            break;  // later positions of this run cannot be the lowest
                        }
                    }
                    written[s] = in_place ? used : lists[s].size();
                } catch (...) {
#pragma omp critical(qlr_triplet_failure)
                    {
                        if (!region_failure) region_failure = std::current_exception();
                    }
                }
            }
        }
        if (overflow) {
            out.clear();
            return false;
        }
        if (failure || region_failure) {
            out.clear();
            std::rethrow_exception(failure ? failure : region_failure);
        }
        if (in_place) {
            std::size_t end = 0;
            for (std::size_t s = 0; s < written.size(); ++s) {
                const std::size_t from = bound_before[static_cast<std::size_t>(run_start[s])];
                if (from != end && written[s] > 0) {
                    std::memmove(static_cast<void*>(out.data() + end), out.data() + from,
                                 written[s] * sizeof(Triplet));
                }
                end += written[s];
            }
            out.resize(end);
            return true;
        }
        std::size_t total = 0;
        for (std::size_t w : written) total += w;
        // The first run's list is taken over, not copied.
        out = std::move(lists[0]);
        if (out.capacity() < total + extra) out.reserve(total + extra);
        for (std::size_t k = 1; k < lists.size(); ++k) {
            out.insert(out.end(), lists[k].begin(), lists[k].end());
            TripletList().swap(lists[k]);
        }
        return true;
    };
    const bool in_place = constraints.empty() && assemble_runs(true);
    if (!in_place) {
        blocks = ElementBlocks{};
        assemble_runs(false);
    }
    RowSums sums;
    if (ndof > 0) {
        sums.abs.assign(static_cast<std::size_t>(ndof), 0.0);
        sums.diag.assign(static_cast<std::size_t>(ndof), 0.0);
        if (in_place) sum_element_blocks(out, blocks, ndof, sums);
    }

    add_spring_triplets(ctx, out, model, dof_map, constraints, nullptr, false);
    add_connector_triplets(out, model, dof_map, constraints, step_kernel_state_of(ctx).connector_inv_dt);
    add_coupling_boundary_triplets(out, model, dof_map, constraints);

    if (ndof < 0) throw std::invalid_argument("稀疏行数不能为负数");
    stabilise_rows(out, dof_map, constraints, sums);
}

void apply_affine_load(const AffineConstraints& constraints, const std::vector<double>& f,
                       std::vector<double>& out) {
    out.assign(f.size(), 0.0);
    for (std::size_t i = 0; i < f.size(); ++i) {
        constraints.add_to_vector(out, static_cast<int>(i), f[i]);
    }
}

}  // namespace quellarion
