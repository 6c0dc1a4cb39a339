/*
 * Builds the global stiffness matrix straight into CSR form, without a triplet stage, for models
 * that pass an eligibility check. One serial pass gathers node adjacency and colours the elements
 * so that no two of one colour share a node. Parallel passes then sort the adjacency and fill row
 * offsets and columns. Element matrices are added colour by colour, which lets threads write
 * shared arrays without locks. Near-empty rows finally get a small diagonal term, which needs the
 * full pattern still in place.
 */
#include "assembly/coloured_csr_assembly.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assembly/affine_constraints.hpp"
#include "assembly/element_stiffness.hpp"
#include "assembly/node_transforms.hpp"
#include "base/solution_error.hpp"
#include "elements/linear/hex8_hybrid.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/element_traits.hpp"
#include "model/has_plastic_material.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The node count is checked along with the type because ElementRecord has room for eight nodes and
// the assembly copies them without a further bound check.
bool accepted_type(const Element& e) {
    const std::size_t k = e.nodes.size();
    const ElementTraits& t = traits_of(e);
    return (t.is(ElementKind::S3) && k == 3) || (t.is_one_of(ElementKind::S4, ElementKind::S4R) && k == 4) ||
           (t.is(ElementKind::B31) && k == 2) || (t.is(ElementKind::C3D6) && k == 6) ||
           (t.is(ElementKind::C3D8) && k == 8);
}

// The pointer borrows from the model, which must stay unchanged during assembly. The nodes are
// internal indices from the DOF map, not model node ids.
struct ElementRecord {
    const Element* element = nullptr;
    std::int32_t id = 0;
    std::int32_t nodes[8] = {};
    int count = 0;
};

// Static contiguous split of [0, n) over the team: the first n mod T take one more.
std::pair<std::size_t, std::size_t> block_of(std::size_t n) {
    // Must run inside the parallel region: outside one the team size is 1 and the caller gets the
    // whole range.
    const auto T = static_cast<std::size_t>(omp_get_num_threads());
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t base = n / T, extra = n % T;
    // With n = 10 and four threads, base is 2 and extra is 2, giving [0,3), [3,6), [6,8) and
    // [8,10). With fewer items than threads, the later blocks are empty.
    const std::size_t lo = t * base + std::min(t, extra);
    return {lo, lo + base + (t < extra ? 1 : 0)};
}

}  // namespace

// The sparsity pattern comes from element connectivity alone, so anything that couples DOFs in
// other ways has no slots to write to. One unsuitable element rejects the whole model, and so does
// a model with no elements.
bool can_assemble_direct_csr(const Model& model, const AffineConstraints& constraints) {
    if (model.nlgeom || !constraints.lines.empty()) return false;
    if (model.elements.empty()) return false;
    if (!model.ties.empty() || !model.equations.empty() || !model.couplings.empty() ||
        !model.rigid_bodies.empty() || !model.contact_pairs.empty() || !model.springs.empty() ||
        !model.embeds.empty() || !model.pretensions.empty() || !model.fasteners.empty()) {
        return false;
    }
    if (has_plastic_material(model)) return false;
    for (const auto& [eid, e] : model.elements) {
        if (!accepted_type(e) || element_uses_c3d8_hybrid_up(model, eid, e)) return false;
    }
    return true;
}

CsrMatrix assemble_direct_csr(const KernelContext& ctx, const Model& model, const DofMap& dof_map,
                              const AffineConstraints& constraints) {
    if (!can_assemble_direct_csr(model, constraints)) {
        throw std::invalid_argument("直接CSR仅支持无仿射/接触/刚体的已验证线弹性壳梁实体范围");
    }
    const auto pattern_start = Clock::now();
    ElementPropertyScope scope(model, use_element_property_index(ctx, model));
    const int p = dof_map.dofs_per_node;
    const std::size_t N = dof_map.node_ids.size();
    // Ensures that DOF r of node k is global row k * p + r, which all the index arithmetic below
    // assumes.
    if ((p != 3 && p != 6) || dof_map.ndof < 1 ||
        static_cast<std::size_t>(dof_map.ndof) != static_cast<std::size_t>(p) * N) {
        throw std::invalid_argument("直接CSR自由度映射维度非法");
    }
    const auto up = static_cast<std::size_t>(p);
    const auto ndof = static_cast<std::size_t>(dof_map.ndof);

    std::vector<std::vector<std::int32_t>> graph(N);
    // Seeding each node with itself guarantees a diagonal slot even for a node no element touches;
    // the diagonal term added at the end relies on it.
    for (std::size_t k = 0; k < N; ++k) graph[k].push_back(static_cast<std::int32_t>(k));
    std::vector<ElementRecord> records;
    records.reserve(model.elements.size());
    std::vector<std::vector<std::int32_t>> classes;
    {
        std::vector<std::vector<std::int32_t>> node_colours(N);
        std::vector<std::int64_t> stamp;
        for (const auto& [eid, element] : model.elements) {
            const auto e = static_cast<std::int64_t>(records.size());
            ElementRecord rec;
            rec.element = &element;
            rec.id = eid;
            rec.count = static_cast<int>(element.nodes.size());
            for (int a = 0; a < rec.count; ++a) {
                const std::int32_t idx = dof_map.node_index.at(element.nodes[static_cast<std::size_t>(a)]);
                if (idx < 0 || static_cast<std::size_t>(idx) >= N) throw std::invalid_argument("直接CSR节点内部编号越界");
                rec.nodes[a] = idx;
            }
            // stamp[c] == e means colour c is already used at a node of element e. Element numbers
            // start at 0 and grow, so -1 never matches and old stamps need no clearing.
            stamp.resize(classes.size() + 1, -1);
            for (int a = 0; a < rec.count; ++a) {
                auto& list = graph[static_cast<std::size_t>(rec.nodes[a])];
                list.insert(list.end(), rec.nodes, rec.nodes + rec.count);
                for (std::int32_t c : node_colours[static_cast<std::size_t>(rec.nodes[a])]) stamp[static_cast<std::size_t>(c)] = e;
            }
            // Takes the lowest free colour. In a chain of three elements where only neighbours
            // share a node, the colours are 0, 1, 0.
            std::size_t colour = 0;
            while (colour < classes.size() && stamp[colour] == e) ++colour;
            if (colour == classes.size()) classes.emplace_back();
            classes[colour].push_back(static_cast<std::int32_t>(e));
            for (int a = 0; a < rec.count; ++a) node_colours[static_cast<std::size_t>(rec.nodes[a])].push_back(static_cast<std::int32_t>(colour));
            records.push_back(rec);
        }
    }
    CsrMatrix A;
    A.rows = dof_map.ndof;
    A.colours = static_cast<std::int32_t>(classes.size());
    A.row_offsets.assign(ndof + 1, 0);
#pragma omp parallel
    {
        const auto [lo, hi] = block_of(N);
        for (std::size_t k = lo; k < hi; ++k) {
            auto& list = graph[k];
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            // Stores the row length one place late so the running sum below turns lengths into
            // offsets in place. A node with 4 entries in its list and p = 3 gives three rows of
            // 12.
            for (std::size_t r = 0; r < up; ++r) A.row_offsets[k * up + r + 1] = static_cast<std::int64_t>(list.size() * up);
        }
    }
    for (std::size_t i = 1; i <= ndof; ++i) {
        const std::int64_t prev = A.row_offsets[i - 1], cur = A.row_offsets[i];
        // Tests before adding, since signed overflow would be undefined.
        if (prev < 0 || cur < 0 || cur > std::numeric_limits<std::int64_t>::max() - prev) {
            throw std::overflow_error("CSR 行偏移累计溢出或出现负数");
        }
        A.row_offsets[i] = prev + cur;
    }
    A.columns.assign(static_cast<std::size_t>(A.row_offsets.back()), 0);
    A.values.assign(A.columns.size(), 0.0);
#pragma omp parallel
    {
        const auto [lo, hi] = block_of(N);
        for (std::size_t k = lo; k < hi; ++k) {
            const auto& list = graph[k];
            for (std::size_t r = 0; r < up; ++r) {
                const auto base = static_cast<std::size_t>(A.row_offsets[k * up + r]);
                for (std::size_t j = 0; j < list.size(); ++j) {
                    for (std::size_t s = 0; s < up; ++s) {
                        // The sorted node list makes columns ascend within a row, as the binary
                        // search for the diagonal requires.
                        A.columns[base + j * up + s] = static_cast<std::int32_t>(static_cast<std::size_t>(list[j]) * up + s);
                    }
                }
            }
        }
    }
    A.graph_seconds = seconds_since(pattern_start);

    const auto numeric_start = Clock::now();
    const NodeTransforms transforms = build_node_transforms(model);
    std::vector<double> diag(ndof, 0.0), rowsum(ndof, 0.0);
    // Classes run one after another, and within a class a row is touched by at most one element.
    // Additions to values, rowsum and diag therefore need no atomics, and their order in a row
    // does not depend on the thread count.
    for (const auto& members : classes) {
        std::exception_ptr failure;
#pragma omp parallel
        {
            std::vector<double> ke;
            const auto [lo, hi] = block_of(members.size());
            for (std::size_t q = lo; q < hi; ++q) {
                const ElementRecord& rec = records[static_cast<std::size_t>(members[q])];
                try {
                    // A skipped element keeps its slots in the pattern, holding zeros.
                    if (!is_stiffness_bearing(model, rec.id, *rec.element)) continue;
                    const int d = assembly_element_ke(ctx, model, rec.id, *rec.element, transforms, ke);
                    const auto ud = static_cast<std::size_t>(d);
                    const std::size_t m = ud * static_cast<std::size_t>(rec.count);
                    if (ke.size() != m * m) throw std::runtime_error("单元刚度维度不匹配 eid=" + std::to_string(rec.id));
                    for (int a = 0; a < rec.count; ++a) {
                        const auto na = static_cast<std::size_t>(rec.nodes[a]);
                        const auto& list = graph[na];
                        for (int bb = 0; bb < rec.count; ++bb) {
                            // The neighbour is always found, because the list was built from these
                            // same elements. For list {2, 5, 9} and node 5, j is 1, so with p = 6
                            // its columns start 6 places into the row.
                            const auto j = static_cast<std::size_t>(
                                std::lower_bound(list.begin(), list.end(), rec.nodes[bb]) - list.begin());
                            for (std::size_t r = 0; r < ud; ++r) {
                                const std::size_t row = na * up + r;
                                const auto base = static_cast<std::size_t>(A.row_offsets[row]) + j * up;
                                // When d is less than p, the remaining DOFs of the block receive
                                // nothing from this element.
                                for (std::size_t s = 0; s < ud; ++s) {
                                    // ke is read row by row with nodes as the outer index: for 4
                                    // nodes and d = 6, m is 24 and node 1, DOF 2 is row 8.
                                    const double v = ke[(static_cast<std::size_t>(a) * ud + r) * m + static_cast<std::size_t>(bb) * ud + s];
                                    // Comes before the size test because a NaN would not compare
                                    // as small and would be added.
                                    if (!std::isfinite(v)) {
                                        throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT,
                                                                      "单元刚度非有限 eid=" + std::to_string(rec.id));
                                    }
                                    if (std::abs(v) < 1e-30) continue;
                                    A.values[base + s] += v;
                                    rowsum[row] += std::abs(v);
                                    if (a == bb && r == s) diag[row] += v;
                                }
                            }
                        }
                    }
                } catch (...) {
#pragma omp critical(qlr_direct_csr_failure)
                    {
                        // An exception may not leave a parallel region, so the first one is kept
                        // and rethrown after the team joins. Other elements of the class still
                        // run; later classes do not.
                        if (!failure) failure = std::current_exception();
                    }
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    // The floor of 1 keeps the threshold above zero even if every diagonal is zero.
    double w = 1.0;
    for (double v : diag) w = std::max(w, std::abs(v));
    const double t = w * 1.4210854715202004e-14;  // 2^-46
    for (std::size_t i = 0; i < ndof; ++i) {
        // DOFs past the third of a node qualify on a tiny diagonal alone; the first three need the
        // whole row to be tiny. rowsum adds absolute values, so cancelling contributions do not
        // look like an empty row. For w = 2e11 the threshold is about 0.0028 and the added term is
        // 20.
        if ((i % up > 2 && std::abs(diag[i]) < t) || rowsum[i] < t) {
            const auto lo = A.columns.begin() + A.row_offsets[i];
            const auto hi = A.columns.begin() + A.row_offsets[i + 1];
            const auto at = std::lower_bound(lo, hi, static_cast<std::int32_t>(i));
            A.values[static_cast<std::size_t>(at - A.columns.begin())] += 1e-10 * w;
        }
    }
    drop_near_zero_entries(A);
    A.numeric_seconds = seconds_since(numeric_start);
    return A;
}

}  // namespace quellarion
