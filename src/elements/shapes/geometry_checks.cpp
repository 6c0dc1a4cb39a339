#include "elements/shapes/geometry_checks.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "elements/shapes/hex8.hpp"
#include "elements/shapes/linear_shapes.hpp"
#include "elements/plane/plane_quadratic.hpp"
#include "elements/plane/plane_quads.hpp"
#include "elements/quadratic/quadratic_solid.hpp"
#include "materials/linalg.hpp"
#include "model/model.hpp"
#include "model/dense_id_table.hpp"
#include "model/element_traits.hpp"

namespace quellarion {
namespace {

// sqrt(3)/3 as the check has always used it (one ulp below GAUSS_1D).
constexpr double kCheckPoint[2] = {-0.5773502691896257, 0.5773502691896257};

[[noreturn]] void throw_geometry_error(const Model& model, const Element& e,
                                       const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::INVALID_ELEMENT_GEOMETRY;
    d.keyword = "*ELEMENT";
    d.parameter.clear();
    d.source = e.source.empty() ? model.deck_path : e.source;
    d.line = e.line;
    d.detail = detail;
    throw InputError(d);
}

std::string bounding_box(const std::vector<std::array<double, 3>>& X) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = X[0][k];
    for (const auto& p : X)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    std::ostringstream box;
    box.precision(17);
    box << "[(" << lo[0] << "," << lo[1] << "," << lo[2] << "),(" << hi[0] << "," << hi[1] << ","
        << hi[2] << ")]";
    return box.str();
}

// Natural points at which the Jacobian of a non-hexahedral continuum type is
// sampled, and the number of natural coordinates; empty for other types. A
// bilinear quadrilateral's determinant is linear in each coordinate, so its
// corners show every sign it takes inside.
struct SampledType {
    int dims = 0;
    std::size_t nodes = 0;
    std::vector<std::array<double, 3>> points;
};

SampledType sampled_points(const std::string& t) {
    SampledType s;
    if (element_traits(t).is_one_of(ElementKind::CPE4, ElementKind::CPE4R, ElementKind::CPE4I,
                                    ElementKind::CPS4, ElementKind::CPS4R, ElementKind::CPS4I,
                                    ElementKind::CAX4, ElementKind::CAX4R)) {
        s.dims = 2;
        s.nodes = 4;
        for (const auto& c : QUAD4_XI) s.points.push_back({c[0], c[1], 0.0});
    } else if (element_traits(t).is_one_of(ElementKind::CPS8, ElementKind::CPS8R)) {
        s.dims = 2;
        s.nodes = 8;
        const double g = 0.7745966692414834;
        for (double a : {-1.0, -g, 0.0, g, 1.0})
            for (double b : {-1.0, -g, 0.0, g, 1.0}) s.points.push_back({a, b, 0.0});
    } else if (element_traits(t).is_one_of(ElementKind::CPS6, ElementKind::CPS6M)) {
        s.dims = 2;
        s.nodes = 6;
        s.points = {{0, 0, 0},         {1, 0, 0},         {0, 1, 0},         {0.5, 0, 0},
                    {0.5, 0.5, 0},     {0, 0.5, 0},       {1.0 / 6, 1.0 / 6, 0},
                    {2.0 / 3, 1.0 / 6, 0}, {1.0 / 6, 2.0 / 3, 0}};
    } else if (element_traits(t).is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) {
        s.dims = 3;
        s.nodes = 6;
        static constexpr double rs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1.0 / 3, 1.0 / 3}};
        for (double z : {-1.0, -0.5773502691896258, 0.5773502691896258, 1.0})
            for (const auto& p : rs) s.points.push_back({p[0], p[1], z});
    }
    return s;
}

double sampled_det(const std::string& t, const std::vector<std::array<double, 3>>& X,
                   const std::array<double, 3>& p) {
    if (element_traits(t).is_one_of(ElementKind::C3D6, ElementKind::DC3D6)) {
        std::vector<double> N;
        std::vector<ShapeVec3> dN, g;
        wedge6_shape(p[0], p[1], p[2], N, dN);
        double det = 0.0;
        map_jacobian(X, dN, 6, det, g);
        return det;
    }
    GradList g;
    double N[8];
    // The plane gradient routines return 0 for a vanishing determinant; the
    // bilinear one refuses it, so its signed value is formed here.
    if (X.size() == 8) return cps8_dNdx(X, p[0], p[1], g, N);
    if (X.size() == 6) return cps6_dNdx(X, p[0], p[1], g, N);
    double dxi[4], deta[4];
    quad4_shape(p[0], p[1], N, dxi, deta);
    return quad4_jacobian(X, dxi, deta).det;
}

// An element whose Jacobian determinant takes both signs inside is folded: no
// orientation makes its |det J| integration meaningful.
void refuse_folded(const Model& model, std::int32_t eid, const Element& e) {
    const SampledType s = sampled_points(e.type);
    if (s.points.empty() || e.nodes.size() != s.nodes) return;
    std::vector<std::array<double, 3>> X;
    for (const auto nid : e.nodes) {
        const auto& p = model.nodes.at(nid);
        X.push_back({p[0], p[1], p[2]});
    }
    int sign = 0;
    for (const auto& p : s.points) {
        const double det = sampled_det(e.type, X, p);
        const int here = det > 0.0 ? 1 : (det < 0.0 ? -1 : 0);
        if (sign == 0) sign = here;
        if (std::isfinite(det) && (here == 0 || here == sign)) continue;
        std::ostringstream os;
        os.precision(17);
        os << "eid=" << eid << " etype=" << e.type << " natural_ip=(" << p[0] << "," << p[1];
        if (s.dims == 3) os << "," << p[2];
        os << ")" << " detJ=" << det << " node_bbox=" << bounding_box(X);
        throw_geometry_error(model, e, os.str());
    }
}

// Two-node elements that act along the line between their nodes. With the
// nodes at one place that line has no direction and the stiffness EA/L or
// EI/L^3 no finite value. Springs between DOFs (SPRING2) and connectors
// join coincident nodes by design and are not among them.
bool acts_along_its_length(const std::string& t) {
    return element_traits(t).is_one_of(ElementKind::SPRINGA, ElementKind::T2D2, ElementKind::T3D2,
                                       ElementKind::B21, ElementKind::B23, ElementKind::B31,
                                       ElementKind::B33);
}

void refuse_zero_length(const Model& model, std::int32_t eid, const Element& e,
                        const std::array<double, 3>* const (&at)[8]) {
    if (!acts_along_its_length(e.type) || e.nodes.size() != 2) return;
    const std::array<double, 3>& a = *at[0];
    const std::array<double, 3>& b = *at[1];
    double length2 = 0.0, scale = 0.0;
    for (int k = 0; k < 3; ++k) {
        length2 += (b[k] - a[k]) * (b[k] - a[k]);
        scale = std::max({scale, std::abs(a[k]), std::abs(b[k])});
    }
    const double length = std::sqrt(length2);
    // Nodes apart by rounding of their coordinates only are one place.
    if (std::isfinite(length) && length > 1e-12 * scale) return;
    std::ostringstream os;
    os.precision(17);
    os << "eid=" << eid << " etype=" << e.type << " length=" << length << " nodes=(" << e.nodes[0] << ","
       << e.nodes[1] << ") node_bbox=" << bounding_box({a, b});
    throw_geometry_error(model, e, os.str());
}

// A quadratic solid whose det J changes sign folds over itself: its stiffness,
// loads and stresses would mean nothing. A mirrored node order (det J negative
// throughout) is the same body and passes.
void check_quadratic_solid(const Model& model, std::int32_t eid, const Element& e,
                           std::size_t nodes) {
    if (e.nodes.size() != nodes)
        throw_geometry_error(model, e,
                             "eid=" + std::to_string(eid) + " etype=" + e.type +
                                 " expected_nodes=" + std::to_string(nodes) +
                                 " actual_nodes=" + std::to_string(e.nodes.size()));
    NodeCoords X;
    for (const auto nid : e.nodes) X.push_back(model.nodes.at(nid));
    std::array<double, 3> at{};
    double detJ = 0.0;
    if (!quadratic_jacobian_inverted(e.type, X, at, detJ)) return;
    std::ostringstream os;
    os.precision(17);
    os << "eid=" << eid << " etype=" << e.type << " natural_point=(" << at[0] << "," << at[1]
       << "," << at[2] << ")" << " detJ=" << detJ << " detJ_sign_change";
    throw_geometry_error(model, e, os.str());
}

std::size_t quadratic_solid_nodes(const std::string& type) {
    if (element_traits(type).is_one_of(ElementKind::C3D10, ElementKind::C3D10M)) return 10;
    if (element_traits(type).is(ElementKind::C3D15)) return 15;
    if (element_traits(type).is_one_of(ElementKind::C3D20, ElementKind::C3D20R)) return 20;
    return 0;
}

// What one element contributes to the result when it passes.
struct ElementOutcome {
    bool hex8 = false;
    double min_detJ = std::numeric_limits<double>::infinity();
    std::array<double, 3> min_point = {0.0, 0.0, 0.0};
};

// Node coordinates by id: by position when the ids are compact (the usual
// numbering), else through the model's map; null for an undefined node.
class NodeTable {
public:
    explicit NodeTable(const Model& model) : model_(model) {
        if (model.nodes.empty()) return;
        if (!table_.reset(model.nodes.begin()->first, model.nodes.rbegin()->first, model.nodes.size(), nullptr))
            return;
        for (const auto& [id, xyz] : model.nodes) table_.set(id, &xyz);
    }

    const std::array<double, 3>* find(std::int32_t id) const {
        if (table_.built()) return table_.get(id);
        const auto it = model_.nodes.find(id);
        return it == model_.nodes.end() ? nullptr : &it->second;
    }

private:
    const Model& model_;
    DenseIdTable<const std::array<double, 3>*> table_;
};

// The natural derivatives at the eight check points, in loop order.
struct CheckPointGradients {
    std::array<Hex8Grad, 8> dn;
    CheckPointGradients() {
        int p = 0;
        for (double xi : kCheckPoint)
            for (double eta : kCheckPoint)
                for (double zeta : kCheckPoint)
                    dn[static_cast<std::size_t>(p++)] = shape_derivatives_natural(xi, eta, zeta);
    }
};

// Checks one element; throws the element's diagnostic at its first fault.
ElementOutcome check_element(const Model& model, const NodeTable& nodes, const CheckPointGradients& grads,
                             std::int32_t eid, const Element& e) {
    ElementOutcome out;
    const std::array<double, 3>* at[8] = {};
    for (std::size_t i = 0; i < e.nodes.size(); ++i) {
        const std::array<double, 3>* p = nodes.find(e.nodes[i]);
        if (!p)
            throw_geometry_error(model, e,
                                 "eid=" + std::to_string(eid) + " etype=" + e.type +
                                     " missing_node=" + std::to_string(e.nodes[i]));
        if (i < 8) at[i] = p;
    }
    if (const std::size_t qn = quadratic_solid_nodes(e.type); qn > 0) {
        check_quadratic_solid(model, eid, e, qn);
        return out;
    }
    if (!element_traits(e.type).is_one_of(ElementKind::C3D8, ElementKind::C3D8R, ElementKind::C3D8I)) {
        refuse_zero_length(model, eid, e, at);
        refuse_folded(model, eid, e);
        return out;
    }
    if (e.nodes.size() != 8)
        throw_geometry_error(model, e,
                             "eid=" + std::to_string(eid) + " etype=" + e.type +
                                 " expected_nodes=8 actual_nodes=" + std::to_string(e.nodes.size()));
    Hex8Coords X{};
    for (std::size_t i = 0; i < 8; ++i) X[i] = {(*at[i])[0], (*at[i])[1], (*at[i])[2]};
    out.hex8 = true;
    std::size_t point = 0;
    for (double xi : kCheckPoint)
        for (double eta : kCheckPoint)
            for (double zeta : kCheckPoint) {
                const Hex8Grad& dn = grads.dn[point++];
                Mat3 J{};
                for (int i = 0; i < 8; ++i)
                    for (int k = 0; k < 3; ++k)
                        for (int a = 0; a < 3; ++a) J[k][a] += X[i][k] * dn[i][a];
                const double detJ = det3(J);
                if (detJ < out.min_detJ) {
                    out.min_detJ = detJ;
                    out.min_point = {xi, eta, zeta};
                }
                if (!std::isfinite(detJ) || detJ <= 0.0) {
                    std::ostringstream box;
                    box.precision(17);
                    double lo[3], hi[3];
                    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = X[0][k];
                    for (int i = 1; i < 8; ++i)
                        for (int k = 0; k < 3; ++k) {
                            lo[k] = std::min(lo[k], X[i][k]);
                            hi[k] = std::max(hi[k], X[i][k]);
                        }
                    box << "[(" << lo[0] << "," << lo[1] << "," << lo[2] << "),(" << hi[0] << ","
                        << hi[1] << "," << hi[2] << ")]";
                    std::ostringstream os;
                    os.precision(17);
                    os << "eid=" << eid << " etype=" << e.type << " natural_ip=(" << xi << "," << eta
                       << "," << zeta << ")" << " detJ=" << detJ << " node_bbox=" << box.str();
                    throw_geometry_error(model, e, os.str());
                }
            }
    return out;
}

}  // namespace

// The elements are checked in parallel. The first fault in ascending id is
// the one reported, and the smallest determinant keeps the lowest id among
// equals, so the answer is the same for any thread count.
GeometryPreflightResult validate_initial_element_geometry(const Model& model) {
    GeometryPreflightResult r;
    if (model.elements.empty()) return r;
    std::vector<const std::pair<const std::int32_t, Element>*> order;
    order.reserve(model.elements.size());
    for (const auto& entry : model.elements) order.push_back(&entry);
    const std::int64_t count = static_cast<std::int64_t>(order.size());

    struct Best {
        std::int64_t position = -1;  // of the smallest determinant
        ElementOutcome outcome;
        std::int64_t hex8 = 0;
        std::int64_t fault = -1;  // position of the first fault seen
        std::exception_ptr error;
    };
    std::vector<Best> per_thread(static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
    std::atomic<std::int64_t> first_fault{count};
    const NodeTable nodes(model);
    const CheckPointGradients grads;
#pragma omp parallel
    {
        Best& mine = per_thread[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
        for (std::int64_t k = 0; k < count; ++k) {
            // Elements past a fault already found cannot be the one reported.
            if (k > first_fault.load(std::memory_order_relaxed)) continue;
            const auto& [eid, e] = *order[static_cast<std::size_t>(k)];
            try {
                const ElementOutcome o = check_element(model, nodes, grads, eid, e);
                if (!o.hex8) continue;
                ++mine.hex8;
                if (o.min_detJ < mine.outcome.min_detJ) {
                    mine.outcome = o;
                    mine.position = k;
                }
            } catch (...) {
                if (mine.fault < 0 || k < mine.fault) {
                    mine.fault = k;
                    mine.error = std::current_exception();
                }
                std::int64_t seen = first_fault.load(std::memory_order_relaxed);
                while (k < seen && !first_fault.compare_exchange_weak(seen, k)) {
                }
            }
        }
    }
    const Best* faulted = nullptr;
    for (const Best& b : per_thread)
        if (b.fault >= 0 && (!faulted || b.fault < faulted->fault)) faulted = &b;
    if (faulted) std::rethrow_exception(faulted->error);

    const Best* smallest = nullptr;
    std::int64_t hex8 = 0;
    for (const Best& b : per_thread) {
        hex8 += b.hex8;
        if (b.position < 0) continue;
        if (!smallest || b.outcome.min_detJ < smallest->outcome.min_detJ ||
            (b.outcome.min_detJ == smallest->outcome.min_detJ && b.position < smallest->position))
            smallest = &b;
    }
    r.checked_elements = static_cast<std::int32_t>(count);
    r.checked_hex8_elements = static_cast<std::int32_t>(hex8);
    r.checked_integration_points = static_cast<std::int32_t>(8 * hex8);
    if (smallest) {
        r.min_detJ = smallest->outcome.min_detJ;
        r.min_detJ_eid = order[static_cast<std::size_t>(smallest->position)]->first;
        r.min_detJ_point = smallest->outcome.min_point;
    }
    return r;
}

}  // namespace quellarion
