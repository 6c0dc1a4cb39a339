/*
 * Rejects results that hold a NaN or infinity, or tensors whose printed invariants overflow, and
 * measures how far the structure deforms relative to its size. FrameChecks is built from the
 * model, fed frames through add and closed by finish; between calls it keeps the measured nodes,
 * the running maxima and the first error. That error is a locator string naming the field, the
 * node or element, the frame and the component. Separate checks cover summary numbers and the
 * residual of a dense linear system.
 */
#include "results/solution_validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <exception>
#include <functional>
#include <set>
#include <type_traits>

#include "materials/linalg.hpp"
#include "model/dense_id_table.hpp"
#include "model/model.hpp"
#include "base/number_format.hpp"
#include "results/invariants.hpp"

namespace quellarion {

namespace {

[[noreturn]] void throw_nonfinite(const std::string& locator) {
    throw SolutionValidationError(SolutionErrorCode::NONFINITE_RESULT, locator);
}

template <std::size_t N>
void require_finite_array(const std::array<double, N>& v, const std::string& locator) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!std::isfinite(v[k])) {
            // Components are numbered from one in messages, so index 0 prints as component=1.
            throw_nonfinite(locator + " component=" + std::to_string(k + 1));
        }
    }
}

// Axis-aligned bounding box grown point by point. lo and hi mean nothing until any is set, and
// callers pass finite points only, since a NaN would make the comparisons in min and max
// unreliable.
struct Box {
    std::array<double, 3> lo{}, hi{};
    bool any = false;
    void extend(const std::array<double, 3>& p) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = any ? std::min(lo[i], p[i]) : p[i];
            hi[i] = any ? std::max(hi[i], p[i]) : p[i];
        }
        any = true;
    }
    double diagonal() const {
        if (!any) return 0.0;
        // The three-argument hypot scales internally, so large finite edges don't overflow while
        // being squared. A box around a single point has diagonal 0.
        return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    }
};

// Measured node ids, ascending.
std::vector<std::int32_t> measured_nodes(const Model& model) {
    // Nodes named by a pretension definition are kept out of the measured set, as they would
    // otherwise stretch both the geometry and the displacement box. Node 0 stands for no node.
    std::set<std::int32_t> pretension;
    for (const PretensionDef& p : model.pretensions) {
        if (p.node != 0) pretension.insert(p.node);
    }
    std::vector<std::int32_t> measured;
    // Held in 64 bits so that hi - lo + 1 can't overflow for any pair of 32-bit ids.
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    std::size_t listed = 0;
    for (const auto& [eid, e] : model.elements) {
        for (std::int32_t n : e.nodes) {
            lo = std::min<std::int64_t>(lo, n);
            hi = std::max<std::int64_t>(hi, n);
        }
        listed += e.nodes.size();
    }
    // Compact ids are marked in a table and read off in order, without sorting
    // the many repeats of every node.
    const auto keep = [&](std::int32_t n) { return pretension.empty() || !pretension.count(n); };
    // The listed test must come first: without element nodes lo and hi still hold their start
    // values, whose difference would overflow. Ids 5, 7 and 9 give a table of five flags with
    // entries 0, 2 and 4 set.
    if (listed > 0 && ids_compact(lo, hi, listed)) {
        std::vector<unsigned char> seen(static_cast<std::size_t>(hi - lo + 1), 0);
        for (const auto& [eid, e] : model.elements) {
            for (std::int32_t n : e.nodes) seen[static_cast<std::size_t>(n - lo)] = 1;
        }
        for (std::size_t k = 0; k < seen.size(); ++k) {
            const auto n = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(k));
            if (seen[k] && keep(n)) measured.push_back(n);
        }
    } else {
        for (const auto& [eid, e] : model.elements) {
            for (std::int32_t n : e.nodes) {
                if (keep(n)) measured.push_back(n);
            }
        }
        // Widely spread ids would need too large a table, so they are collected with repeats,
        // sorted and made unique, which yields the same ascending list.
        std::sort(measured.begin(), measured.end());
        measured.erase(std::unique(measured.begin(), measured.end()), measured.end());
    }
    // Without a measured node from the elements, all model nodes count, pretension nodes included.
    // Callers walk this list beside the model's nodes, so it must ascend in this case too.
    if (measured.empty()) {
        for (const auto& [nid, x] : model.nodes) measured.push_back(nid);
    }
    return measured;
}

std::string eid_node(std::int32_t eid, std::int32_t nid) {
    return std::to_string(eid) + " node=" + std::to_string(nid);
}

template <std::size_t N>
bool finite_values(const std::array<double, N>& v) {
    // Gives a plain yes or no without building text, so loops over many nodes pay for a locator
    // only after this has failed.
    bool ok = true;
    for (std::size_t k = 0; k < N; ++k) ok = ok && std::isfinite(v[k]);
    return ok;
}

// How a stored tensor reaches the result files: as it is, or with the
// invariants the files print beside it (a stress's von Mises value, principal
// values, third invariant, Tresca spread and pressure; a strain's principal
// values), which overflow long before their components do.
enum class Derived { none, stress, strain };

// Components this small keep every printed invariant finite (the largest
// power in them is the cube of the third invariant), so the invariants are
// computed only for the rare larger tensor.
constexpr double kInvariantSafe = 1e90;

// True when every value written for v is finite; otherwise where names the
// first value that is not (empty for a plain number).
bool written_finite(const double& v, Derived, std::string* where) {
    if (std::isfinite(v)) return true;
    // A plain number has no component to name, so the suffix is emptied and the locator stands
    // alone.
    if (where) where->clear();
    return false;
}

template <std::size_t N>
bool written_finite(const std::array<double, N>& v, Derived derived, std::string* where) {
    // The pointer may be null when the caller only wants the yes or no; then no text is stored.
    const auto bad = [where](const std::string& what) {
        if (where) *where = what;
        return false;
    };
    double largest = 0.0;
    for (std::size_t k = 0; k < N; ++k) {
        if (!std::isfinite(v[k])) return bad(" component=" + std::to_string(k + 1));
        largest = std::max(largest, std::abs(v[k]));
    }
    // Only six-component tensors have invariants; the compile-time test keeps those calls from
    // being instantiated for other array sizes.
    if constexpr (N == 6) {
        // The cube of 1e90 is 1e270, well below the double limit of about 1.8e308, whereas the
        // cube of 1e103 would overflow.
        if (derived == Derived::none || largest < kInvariantSafe) return true;
        const bool strain = derived == Derived::strain;
        const auto p = principal_values(v, strain);
        const char* const prin_names[2][3] = {{"SPrin1", "SPrin2", "SPrin3"}, {"EPrin1", "EPrin2", "EPrin3"}};
        if (!strain && !std::isfinite(von_mises(v))) return bad(" invariant=SvonMises");
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(p[static_cast<std::size_t>(k)]))
                return bad(std::string(" invariant=") + prin_names[strain ? 1 : 0][k]);
        if (!strain) {
            if (!std::isfinite(inv3_stress(v))) return bad(" invariant=SInv3");
            // Both principal values can be finite and their difference not: 1e308 minus -1e308 is
            // infinite.
            if (!std::isfinite(p[0] - p[2])) return bad(" invariant=STresca");
            if (!std::isfinite(pressure(v))) return bad(" invariant=SPress");
        }
    }
    return true;
}

// The kind passed in is ignored, because a section result holds both a strain and a stress and
// each is checked as its own kind.
bool written_finite(const BeamSectionResult& r, Derived, std::string* where) {
    if (!written_finite(r.strain, Derived::strain, where)) {
        // The inner check has already set the suffix; the prefix turns " component=2" into "
        // strain component=2".
        if (where) *where = " strain" + *where;
        return false;
    }
    if (!written_finite(r.stress, Derived::stress, where)) {
        if (where) *where = " stress" + *where;
        return false;
    }
    return true;
}

// Locators are built only for the entry that fails, never for the many that pass.
template <class Map, class Locate>
void check_entries(const Map& m, Derived derived, const Locate& locate) {
    for (const auto& [key, v] : m) {
        std::string where;
        // Joins the locator and the failing value's suffix, for example "field=S node=7 frame=2
        // component=4".
        if (!written_finite(v, derived, &where)) throw_nonfinite(locate(key) + where);
    }
}

template <class Map>
bool all_finite(const Map& m, Derived derived) {
    for (const auto& entry : m) {
        // The null pointer avoids message text, and the first bad entry ends the scan.
        if (!written_finite(entry.second, derived, nullptr)) return false;
    }
    return true;
}

auto node_locator(const char* label, const std::string& frame) {
    // The frame text is captured by reference, so the returned locator must not outlive that
    // string.
    return [label, &frame](std::int32_t nid) { return label + std::to_string(nid) + frame; };
}

auto element_locator(const char* label, const std::string& frame) {
    return [label, &frame](const ElementNodeKey& key) {
        return label + eid_node(key.first, key.second) + frame;
    };
}

auto beam_locator(const std::string& frame) {
    return [&frame](const BeamSectionKey& key) {
        // The key is ordered point, node, element, but the message prints the element before the
        // node.
        return "field=BEAM_SECTION point=" + std::to_string(std::get<0>(key)) + " eid=" +
               eid_node(std::get<2>(key), std::get<1>(key)) + frame;
    };
}

}  // namespace

// Below this many map entries in a frame its scan stays on the calling thread.
constexpr std::size_t kSharedScanFrom = 20000;

// The first failing frame's error is kept and raised by finish, after the
// coordinate checks.
FrameChecks::FrameChecks(const Model& model) : measured(measured_nodes(model)) {}

void FrameChecks::add(const FieldResult& fr) {
    // Counted even after a failure; the number is one-based, so the first frame is reported as
    // frame=1.
    ++frames;
    // Only the earliest bad frame is kept; later ones are counted and not scanned.
    if (failure) return;
    try {
        const std::string frame = " frame=" + std::to_string(frames);
        if (!std::isfinite(fr.time)) throw_nonfinite("field=TIME" + frame);

        // Box around the displacement vectors of the measured nodes. A uniform translation gives
        // diagonal 0, while displacements (1,0,0) and (4,4,0) give 5, so rigid shifts don't count
        // as deformation.
        Box span;
        auto next = measured.begin();
        for (const auto& [nid, u] : fr.nodal_u) {
            // Every node must be finite and enters max_u, though only measured nodes extend the
            // box.
            if (!finite_values(u)) require_finite_array(u, "field=U node=" + std::to_string(nid) + frame);
            // Scaled, so that finite components never give an infinite length.
            max_u = std::max(max_u, std::hypot(u[0], u[1], u[2]));
            // Both lists ascend, so one walk finds the measured nodes.
            while (next != measured.end() && *next < nid) ++next;
            if (next != measured.end() && *next == nid) span.extend(u);
        }
        if (span.any) displacement_span = std::max(displacement_span, span.diagonal());

        // The members are scanned side by side; a member with a bad value is
        // then walked again in order to name its first one.
        struct Member {
            // Type-erased calls let maps of different key and value types share one array and one
            // loop. They refer to the frame and the locator text, so they are valid only within
            // this call.
            std::function<bool()> scan;
            std::function<void()> name_first;
            std::size_t entries;
        };
        const auto node_member = [&](const auto& m, Derived d, const char* label) {
            return Member{[&m, d] { return all_finite(m, d); },
                          [&m, d, label, &frame] { check_entries(m, d, node_locator(label, frame)); }, m.size()};
        };
        const auto element_member = [&](const auto& m, Derived d, const char* label) {
            return Member{[&m, d] { return all_finite(m, d); },
                          [&m, d, label, &frame] { check_entries(m, d, element_locator(label, frame)); }, m.size()};
        };
        // The order of this list decides which field is reported when several hold bad values. The
        // kind is stress or strain where invariants are to be checked too; the other members need
        // finite components only.
        const Member members[] = {
            node_member(fr.nodal_e, Derived::strain, "field=E node="),
            node_member(fr.nodal_s, Derived::stress, "field=S node="),
            element_member(fr.elnodal_e, Derived::strain, "field=E_ELNODE eid="),
            element_member(fr.elnodal_s, Derived::stress, "field=S_ELNODE eid="),
            node_member(fr.nodal_peeq, Derived::none, "field=PEEQ node="),
            node_member(fr.nodal_plastic_strain, Derived::none, "field=PE node="),
            element_member(fr.elnodal_peeq, Derived::none, "field=PEEQ_ELNODE eid="),
            element_member(fr.elnodal_pe, Derived::none, "field=PE_ELNODE eid="),
            node_member(fr.nodal_mises, Derived::none, "field=MISES node="),
            node_member(fr.nodal_eprin1, Derived::none, "field=EPRIN1 node="),
            element_member(fr.section_tensors_1, Derived::stress, "field=S_SECTION eid="),
            element_member(fr.section_tensors_3, Derived::stress, "field=S_SECTION eid="),
            element_member(fr.section_tensors_4, Derived::strain, "field=E_SECTION eid="),
            element_member(fr.section_tensors_5, Derived::strain, "field=E_SECTION eid="),
            node_member(fr.contact_copen, Derived::none, "field=COPEN node="),
            node_member(fr.contact_cpres, Derived::none, "field=CPRES node="),
            node_member(fr.contact_cshear1, Derived::none, "field=CSHEAR1 node="),
            node_member(fr.contact_cshear2, Derived::none, "field=CSHEAR2 node="),
            node_member(fr.contact_cnormf, Derived::none, "field=CNORMF node="),
            node_member(fr.contact_carea, Derived::none, "field=CAREA node="),
            node_member(fr.contact_cslip1, Derived::none, "field=CSLIP1 node="),
            node_member(fr.contact_cslip2, Derived::none, "field=CSLIP2 node="),
            node_member(fr.contact_cstatus, Derived::none, "field=CSTATUS node="),
            Member{[&fr] { return all_finite(fr.beam_sections, Derived::none); },
                   [&fr, &frame] { check_entries(fr.beam_sections, Derived::none, beam_locator(frame)); },
                   fr.beam_sections.size()},
        };
        constexpr int kMembers = static_cast<int>(sizeof members / sizeof members[0]);
        // One byte per member gives each thread its own memory location to write, which packed
        // bits would not.
        unsigned char finite[kMembers];
        // A small frame is scanned before a team would have woken up.
        std::size_t entries = 0;
        // The total decides about the team: 19999 entries stay on the calling thread, 20000 are
        // shared.
        for (const Member& m : members) entries += m.entries;
#pragma omp parallel for schedule(dynamic, 1) if (entries >= kSharedScanFrom)
        // An exception must not leave a parallel region, so the scans return a flag and throwing
        // waits for the serial loop below. Handing out one member at a time balances maps of very
        // different size.
        for (int k = 0; k < kMembers; ++k) finite[k] = members[k].scan() ? 1 : 0;
        for (int k = 0; k < kMembers; ++k) {
            // Going through the flags in list order makes the reported error independent of thread
            // timing. This call throws at the first bad entry, which ends the loop.
            if (!finite[k]) members[k].name_first();
        }
    } catch (const SolutionValidationError&) {
        // Only validation errors are stored for finish; other exceptions, such as a failed
        // allocation, leave add at once.
        failure = std::current_exception();
    }
}

SolutionValidationReport FrameChecks::finish(const Model& model, double limit) const {
    // A bad limit is reported ahead of all result errors, even when add has already kept one.
    if (!std::isfinite(limit) || !(limit > 0.0)) {
        throw std::invalid_argument("small_deformation_limit 必须为有限正数");
    }
    SolutionValidationReport report;
    report.limit = limit;

    // Uses the same measured nodes as the displacement box, so that the ratio of the two diagonals
    // compares like with like.
    Box geometry;
    auto next = measured.begin();
    for (const auto& [nid, x] : model.nodes) {
        if (!finite_values(x)) require_finite_array(x, "field=COORD node=" + std::to_string(nid));
        while (next != measured.end() && *next < nid) ++next;
        if (next != measured.end() && *next == nid) geometry.extend(x);
    }
    report.characteristic_length = geometry.diagonal();

    // Must come before the maxima are read, since a frame that failed midway may already have
    // raised max_u.
    if (failure) std::rethrow_exception(failure);
    report.max_u = max_u;
    report.displacement_span = displacement_span;

    if (report.characteristic_length > 0.0) {
        // A model box of 3 by 4 by 0 has length 5, so a displacement span of 0.1 gives 0.02. The
        // ratio is reported beside the limit and not compared with it here.
        report.deformation_ratio = report.displacement_span / report.characteristic_length;
    } else if (report.displacement_span > 0.0) {
        // Measured nodes that all coincide have no length to divide by. A pure translation of them
        // still passes, because its span is zero.
        throw SolutionValidationError(SolutionErrorCode::SMALL_STRAIN_OUT_OF_RANGE,
                                      "模型特征长度为零但位移场并非常量平移");
    }
    return report;
}

SolutionValidationReport validate_solution_results(const Model& model,
                                                   const std::vector<FieldResult>& frames,
                                                   bool /*nlgeom*/, double limit) {
    // Runs the incremental checks over frames already in memory. An empty list still has its limit
    // and coordinates checked.
    FrameChecks checks(model);
    for (const FieldResult& fr : frames) checks.add(fr);
    return checks.finish(model, limit);
}

void validate_summary_numbers(const std::vector<std::pair<const char*, double>>& numbers) {
    for (const auto& [name, v] : numbers) {
        // Values are tested in list order, so the first bad one gives the error its key.
        if (!std::isfinite(v)) throw_nonfinite(std::string("field=SUMMARY key=") + name);
    }
}

double validate_dense_linear_residual(const Matrix& K, const std::vector<double>& f,
                                      const std::vector<double>& x,
                                      const std::vector<int>& excluded, double limit) {
    const int n = K.rows;
    // The sign is tested before n is converted to an unsigned size, and the product is formed in
    // size_t because n = 50000 already exceeds a 32-bit int when squared.
    if (K.cols != n || n < 0 || K.data.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n) ||
        f.size() != static_cast<std::size_t>(n) || x.size() != static_cast<std::size_t>(n)) {
        throw std::invalid_argument("稠密残差检查维度不一致");
    }
    std::vector<char> skip(static_cast<std::size_t>(n), 0);
    for (int idx : excluded) {
        // Indices outside the system are ignored, and repeated ones have no further effect.
        if (idx >= 0 && idx < n) skip[static_cast<std::size_t>(idx)] = 1;
    }
    double xmax = 0.0, kmax = 0.0, fmax = 0.0, rmax = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::size_t ui = static_cast<std::size_t>(i);
        // Excluded rows are also checked for finite values, and they count in kmax and xmax; only
        // their residual and right-hand side are left out.
        if (!std::isfinite(f[ui])) throw_nonfinite("field=LINEAR_RHS dof=" + std::to_string(i));
        if (!std::isfinite(x[ui])) throw_nonfinite("field=LINEAR_SOLUTION dof=" + std::to_string(i));
        double r = 0.0, a = 0.0;
        const double* row = K.data.data() + ui * static_cast<std::size_t>(n);
        for (int j = 0; j < n; ++j) {
            const double k = row[j];
            if (!std::isfinite(k)) {
                throw_nonfinite("field=LINEAR_MATRIX row=" + std::to_string(i) +
                                " col=" + std::to_string(j));
            }
            // Entries of x past row i have not been checked yet at this point, but a non-finite
            // one throws at its own row before the sums are judged.
            r += k * x[static_cast<std::size_t>(j)];
            a += std::abs(k);
        }
        xmax = std::max(xmax, std::abs(x[ui]));
        kmax = std::max(kmax, a);
        if (!skip[ui]) {
            fmax = std::max(fmax, std::abs(f[ui]));
            double d = std::abs(r - f[ui]);
            // Overflowing products of opposite sign can make the sum NaN. std::max would then keep
            // the old rmax and hide the row, so it is turned into infinity.
            if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
            rmax = std::max(rmax, d);
        }
    }
    if (n == 0) return 0.0;
    // The floor of 1 makes the test absolute for small systems and avoids a zero divisor. With K =
    // 2, x = 3 and f = 6.001 the residual 0.001 is divided by 6.001, giving about 1.67e-4.
    const double denominator = std::max({1.0, fmax, kmax * xmax});
    const double rel = rmax / denominator;
    // A residual equal to the limit passes. An infinite or NaN ratio does not, nor does any ratio
    // when the limit is NaN.
    if (std::isfinite(rel) && rel <= limit) return rel;
    throw SolutionValidationError(
        SolutionErrorCode::RESIDUAL_OUT_OF_RANGE,
        "稠密线性方程残差超限 relative_residual=" + format_scientific(rel, 12) +
            " limit=" + format_scientific(limit, 12) + " residual_inf=" + format_scientific(rmax, 12) +
            " denominator=" + format_scientific(denominator, 12));
}

}  // namespace quellarion
