/*
 * Turns the model's ties into linear equations that make slave nodes follow a master surface.
 * add_tie_constraints runs one TieBuilder over the ties in order; build() gathers faces, sizes and
 * tolerance, lets mortar_stage() integrate averaged weights for surface-to-surface ties, then
 * calls bind() on the slave nodes. bind() picks a node pair, the weighted equations of
 * standard_form() or the gap-aware ones of block_form(). The weights come from
 * project_onto_face(), partly through MasterSearch. The constraints and sets.tied_nodes are shared
 * between ties, so a node bound by one tie is passed over by later ones.
 */
#include "assembly/tie_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/vec3.hpp"
#include "assembly/affine_constraints.hpp"
#include "assembly/constraint_building.hpp"
#include "elements/shapes/quad4.hpp"
#include "model/dof_map.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;
using vec3::sub;
using vec3::dot;
using vec3::cross;
using vec3::norm;
using M3 = std::array<std::array<double, 3>, 3>;
using Terms = std::vector<std::pair<int, double>>;

V3 scaled(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// A vector too short to have a direction becomes zero, which callers notice by its norm or by a
// zero dot product.
V3 unit_or_zero(const V3& a) {
    const double l = norm(a);
    return l < 1e-30 ? V3{} : scaled(a, 1.0 / l);
}

// The matrix whose product with x is the cross product v x x; block_form writes its linearised
// rotations with it.
M3 skew(const V3& v) { return M3{{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}}; }
M3 mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
M3 scaled(const M3& a, double s) {
    M3 r = a;
    for (auto& row : r)
        for (double& v : row) v *= s;
    return r;
}
void add_into(M3& a, const M3& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] += b[i][j];
}
M3 identity_scaled(double s) { return M3{{{s, 0.0, 0.0}, {0.0, s, 0.0}, {0.0, 0.0, s}}}; }
// I - n n^T
M3 tangent_projector(const V3& n) {
    M3 r = identity_scaled(1.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] -= n[i] * n[j];
    return r;
}

const V3* coords(const Model& model, std::int32_t id) {
    const auto it = model.nodes.find(id);
    return it == model.nodes.end() ? nullptr : &it->second;
}

// Gauss-Jordan inverse of a small square matrix; false on a pivot below 1e-30.
bool invert_n(std::vector<std::vector<double>> a, std::vector<std::vector<double>>& inv) {
    const std::size_t n = a.size();
    inv.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        // Partial pivoting: the largest remaining entry of the column is brought up. The same row
        // swaps and eliminations are applied to inv, which turns from the identity into the
        // inverse while a, a copy of the caller's matrix, becomes the identity.
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
        if (std::abs(a[p][c]) < 1e-30) return false;
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const double d = a[c][c];
        for (std::size_t j = 0; j < n; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c || a[r][c] == 0.0) continue;
            const double f = a[r][c];
            for (std::size_t j = 0; j < n; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    return true;
}

// The quadratic faces: the eight-node quadrilateral (corners, then the mid-sides
// of the edges 0-1, 1-2, 2-3, 3-0) and the six-node triangle (corners, then the
// mid-sides of 0-1, 1-2, 2-0).
bool quadratic_face(std::size_t n) { return n == 6 || n == 8; }

// A point of a quadratic face with its shape values. The tangents are the raw derivatives with
// respect to a and b, so the length of their cross product is the area per unit of natural area,
// which the integration weights rely on.
struct FacePoint {
    double N[8] = {};
    V3 x{}, t1{}, t2{};
};

// X must hold 6 or 8 nodes, as other sizes fall into the triangle branch. For 8 nodes a and b run
// from -1 to 1; for 6 they are the second and third area coordinates. The values sum to one but
// may be negative: at the centre of the quadrilateral the corners have -0.25 and the mid-sides
// 0.5.
FacePoint eval_quadratic_face(const std::vector<V3>& X, double a, double b) {
    FacePoint q;
    double dA[8], dB[8];
    if (X.size() == 8) {
        for (int i = 0; i < 4; ++i) {
            const double p = a * QUAD4_XI[i][0], r = b * QUAD4_XI[i][1];
            q.N[i] = (1 + p) * (1 + r) * (p + r - 1) / 4.0;
            dA[i] = QUAD4_XI[i][0] * (1 + r) * (2 * p + r) / 4.0;
            dB[i] = QUAD4_XI[i][1] * (1 + p) * (p + 2 * r) / 4.0;
        }
        q.N[4] = (1 - a * a) * (1 - b) / 2;
        dA[4] = -a * (1 - b);
        dB[4] = -(1 - a * a) / 2;
        q.N[5] = (1 + a) * (1 - b * b) / 2;
        dA[5] = (1 - b * b) / 2;
        dB[5] = -b * (1 + a);
        q.N[6] = (1 - a * a) * (1 + b) / 2;
        dA[6] = -a * (1 + b);
        dB[6] = (1 - a * a) / 2;
        q.N[7] = (1 - a) * (1 - b * b) / 2;
        dA[7] = -(1 - b * b) / 2;
        dB[7] = -b * (1 - a);
    } else {
        // L falls by one as a or b rises by one, hence the minus signs in the derivatives below.
        const double L = 1 - a - b;
        q.N[0] = (2 * L - 1) * L;
        q.N[1] = (2 * a - 1) * a;
        q.N[2] = (2 * b - 1) * b;
        q.N[3] = 4 * a * L;
        q.N[4] = 4 * a * b;
        q.N[5] = 4 * b * L;
        const double dr[6] = {-(4 * L - 1), 4 * a - 1, 0, 4 * (L - a), 4 * b, -4 * b};
        const double ds[6] = {-(4 * L - 1), 0, 4 * b - 1, -4 * a, 4 * a, 4 * (L - b)};
        for (int i = 0; i < 6; ++i) {
            dA[i] = dr[i];
            dB[i] = ds[i];
        }
    }
    for (std::size_t i = 0; i < X.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            q.x[c] += q.N[i] * X[i][c];
            q.t1[c] += dA[i] * X[i][c];
            q.t2[c] += dB[i] * X[i][c];
        }
    return q;
}

// The quadratic edge of a plane element (end, mid-side, end) at s in [0, 1].
void eval_quadratic_edge(const V3 X[3], double s, V3& x, V3& t, double N[3]) {
    // Each function is one at its own node and zero at the other two. At s = 0.25 the values are
    // 0.375, 0.75 and -0.125, which sum to one.
    N[0] = (1 - s) * (1 - 2 * s);
    N[1] = 4 * s * (1 - s);
    N[2] = s * (2 * s - 1);
    const double dN[3] = {4 * s - 3, 4 - 8 * s, 4 * s - 1};
    x = t = V3{};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) {
            x[c] += N[i] * X[i][c];
            t[c] += dN[i] * X[i][c];
        }
}

// xi and eta of a bilinear point from its four corner weights.
std::pair<double, double> natural_from_weights(const std::vector<double>& w) {
    // Each coordinate is the sum of the corners' signs times their weights: 0.125, 0.375, 0.375,
    // 0.125 give xi = 0.5 and eta = 0.
    return {w[1] + w[2] - w[0] - w[3], w[2] + w[3] - w[0] - w[1]};
}

// The quadrilateral coordinates of a projection for the gates of the binding:
// read from the four corner weights of a bilinear face, kept by the projection
// of an eight-node face; a triangle has none.
std::pair<double, double> quad_natural(std::size_t face_nodes, const FaceProjection& fp) {
    if (face_nodes == 8) return {fp.xi, fp.eta};
    // The zeros let a triangle pass the coordinate limit in bind(), which then judges it by
    // distance alone.
    if (face_nodes == 6 || fp.weights.size() < 4) return {0.0, 0.0};
    return natural_from_weights(fp.weights);
}

// A master face with the bounding box of its nodes. The pointer refers to the caller's face list,
// which must outlive the record and stay unchanged.
struct FaceRecord {
    const std::vector<std::int32_t>* nodes = nullptr;
    V3 lo{}, hi{};
};

// The outcome of a search. The node list is a copy; while it is empty the projection holds only
// its defaults and says nothing.
struct ClosestFace {
    std::vector<std::int32_t> nodes;
    FaceProjection proj;
    bool found() const { return !nodes.empty(); }
};

// The longest distance between two located nodes, a diagonal for a quadrilateral, serves as the
// face's size. It is zero with fewer than two located nodes, and build() leaves such faces out of
// its mean.
double largest_node_distance(const Model& model, const std::vector<std::int32_t>& face) {
    double best = 0.0;
    for (std::size_t i = 0; i < face.size(); ++i) {
        const V3* a = coords(model, face[i]);
        if (!a) continue;
        for (std::size_t j = i + 1; j < face.size(); ++j) {
            const V3* b = coords(model, face[j]);
            if (b) best = std::max(best, norm(sub(*a, *b)));
        }
    }
    return best;
}

// Reads the coordinates without a check, so first_three_located() or an equal guarantee must come
// first. Collinear nodes give a zero vector.
V3 first_three_normal(const Model& model, const std::vector<std::int32_t>& face) {
    const V3 &p0 = *coords(model, face[0]), &p1 = *coords(model, face[1]), &p2 = *coords(model, face[2]);
    return unit_or_zero(cross(sub(p1, p0), sub(p2, p0)));
}

bool first_three_located(const Model& model, const std::vector<std::int32_t>& face) {
    return face.size() >= 3 && coords(model, face[0]) && coords(model, face[1]) && coords(model, face[2]);
}

// Finds the closest master face to a point by a plain scan, with bounding boxes to avoid most
// projections. A face with an unlocated node is left out as a whole, since it could not be
// projected onto.
class MasterSearch {
public:
    MasterSearch(const Model& model, const std::vector<std::vector<std::int32_t>>& faces, bool edges)
        : model_(model), edges_(edges) {
        for (const auto& f : faces) {
            bool located = true;
            FaceRecord r;
            r.nodes = &f;
            r.lo = {1e300, 1e300, 1e300};
            r.hi = {-1e300, -1e300, -1e300};
            for (std::int32_t n : f) {
                const V3* x = coords(model, n);
                if (!x) {
                    located = false;
                    break;
                }
                for (int c = 0; c < 3; ++c) {
                    r.lo[c] = std::min(r.lo[c], (*x)[c]);
                    r.hi[c] = std::max(r.hi[c], (*x)[c]);
                }
            }
            if (located) records_.push_back(r);
        }
    }

    // max_distance is compared with the distance to the box only, so the face returned can lie
    // farther away; accumulate() and bind() test proj.distance themselves. On equal distances the
    // face listed first stays. With a normal given, faces turned away from it by more than the
    // angle of min_cos are skipped, whichever way they are wound.
    ClosestFace find(const V3& p, double max_distance, const V3* normal = nullptr, double min_cos = 0.0) const {
        ClosestFace best;
        double best_d = 1e300;
        for (const FaceRecord& r : records_) {
            V3 ex{};
            // Per axis the distance to the box, zero inside it: a box from 0 to 2 and a point at 5
            // give 3.
            for (int c = 0; c < 3; ++c) ex[c] = std::max({0.0, r.lo[c] - p[c], p[c] - r.hi[c]});
            const double box = norm(ex);
            if (best_d <= box || max_distance < box) continue;
            if (normal && min_cos > 0.0 && r.nodes->size() > 2 && !edges_) {
                const V3 nf = first_three_normal(model_, *r.nodes);
                if (std::abs(dot(nf, *normal)) < min_cos) continue;
            }
            FaceProjection fp;
            // The point is held on the face here, without extrapolation, so that a face is not
            // judged close merely because its extension passes near the point.
            if (!project_onto_face(model_, *r.nodes, p, false, fp, edges_)) continue;
            if (fp.distance < best_d) {
                best_d = fp.distance;
                best.nodes = *r.nodes;
                best.proj = fp;
            }
        }
        return best;
    }

private:
    const Model& model_;
    bool edges_ = false;
    std::vector<FaceRecord> records_;
};

// Override blocks of chosen slave nodes, read once per file and process:
// constraints are rebuilt many times in a run, the file is read once.
using GoldTable = std::map<std::int32_t, std::map<std::int32_t, std::array<double, 9>>>;

// The lock covers the reading, so a second caller waits for the finished table. Map entries keep
// their address, and a table is not changed once read, so the returned reference remains valid
// after the lock is gone. A file that cannot be opened leaves an empty table, which is remembered
// and not tried again.
const GoldTable& gold_table(const std::string& path) {
    static const GoldTable none;
    if (path.empty()) return none;
    static std::mutex guard;
    static std::map<std::string, GoldTable> read;
    const std::lock_guard<std::mutex> lock(guard);
    const auto [at, fresh] = read.try_emplace(path);
    GoldTable& table = at->second;
    if (fresh) {
        std::ifstream in(path);
        if (!in) return table;
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::replace(line.begin(), line.end(), ',', ' ');
            std::istringstream s(line);
            long long slave = 0, master = 0;
            std::array<double, 9> b{};
            // A row is the slave, the master and nine numbers, separated by commas or blanks. A
            // row that lacks one of them is dropped whole, and a repeated pair keeps the last
            // block.
            if (!(s >> slave >> master)) continue;
            bool ok = true;
            for (double& v : b)
                if (!(s >> v)) ok = false;
            if (!ok) continue;
            table[static_cast<std::int32_t>(slave)][static_cast<std::int32_t>(master)] = b;
        }
    }
    return table;
}

// What the integration leaves for bind(). W holds a slave node's weights by master node, first
// multiplied by the node's share of area and divided by the sum A only at the end of
// mortar_stage(). force_tie lists nodes that may bind beyond the tolerance, and coverage the best
// fraction of slave area near the master among a node's faces.
struct MortarTables {
    std::unordered_map<std::int32_t, std::map<std::int32_t, double>> W;
    std::unordered_map<std::int32_t, double> A;
    std::unordered_set<std::int32_t> force_tie;
    std::unordered_map<std::int32_t, double> coverage;
};

struct DebugCounters {
    long long qp = 0, qp_hit = 0, qp_mortar = 0, invert_fail = 0, new_nodes = 0;
};

// One object serves all ties in turn: the references at the end of the class last for the whole
// run, while the other members describe the current tie and are set anew by build().
class TieBuilder {
public:
    TieBuilder(AffineConstraints& c, const Model& model, const DofMap& map, ConstraintBuildSets& sets)
        : c_(c), model_(model), map_(map), sets_(sets) {}

    // The order matters: the tolerance needs the master size, the search needs to know whether
    // faces are edges, mortar_stage() needs both, and bind() reads what they all leave. A tie
    // whose slave or master surface is not found adds nothing.
    void build(const TieDef& tie) {
        const auto ss = model_.surfaces.find(tie.slave);
        const auto ms = model_.surfaces.find(tie.master);
        if (ss == model_.surfaces.end() || ms == model_.surfaces.end()) return;
        tie_ = &tie;
        s2s_ = tie.surface_to_surface;
        slave_nodes_ = surface_nodes(model_, ss->second);
        master_nodes_ = surface_nodes(model_, ms->second);
        master_faces_ = surface_face_node_lists(model_, ms->second);
        master_size_ = 0.0;
        int counted = 0;
        for (const auto& f : master_faces_) {
            const double d = largest_node_distance(model_, f);
            if (d > 0.0) {
                master_size_ += d;
                ++counted;
            }
        }
        master_size_ = counted > 0 ? master_size_ / counted : sets_.typical_length;
        slave_faces_ = surface_face_node_lists(model_, ss->second);
        slave_size_.clear();
        for (const auto& f : slave_faces_) {
            const double d = largest_node_distance(model_, f);
            // A node shared by faces of different size keeps the largest, which widens its search
            // radius in bind().
            for (std::int32_t n : f) slave_size_[n] = std::max(slave_size_[n], d);
        }
        // Without a tolerance of its own a tie takes a fraction of the mean master face size: for
        // a size of 2 that is 0.2 surface to surface and 0.1 otherwise.
        R_ = tie.position_tolerance > 0.0 ? tie.position_tolerance : (s2s_ ? 0.1 : 0.05) * master_size_;
        edges_ = faces_are_plane_edges(model_);
        search_.emplace(model_, master_faces_, edges_);
        master_set_ = std::unordered_set<std::int32_t>(master_nodes_.begin(), master_nodes_.end());
        // Cleared even if the integration is skipped, since bind() would otherwise use the weights
        // of the previous tie.
        mortar_ = MortarTables{};
        counters_ = DebugCounters{};
        if (s2s_ && !ss->second.faces.empty()) mortar_stage();
        // Normals by slave node, used by the edge variant of block_form(). A node shared by
        // several faces keeps the normal of the last one, not an average.
        normals_.clear();
        if (s2s_ && !edges_) {
            for (const auto& f : slave_faces_) {
                if (f.size() <= 2 || !first_three_located(model_, f)) continue;
                const V3 n = first_three_normal(model_, f);
                for (std::int32_t id : f) normals_[id] = n;
            }
        }
        for (std::int32_t s : slave_nodes_) bind(s);
    }

private:
    bool debug_node(std::int32_t n) const { return sets_.tie_debug && sets_.tie_debug_nodes.count(n) != 0; }

    // Integrates, over each slave face, the products of its shape functions with each other (Mss)
    // and with those of the master faces opposite (D). The inverse of Mss times D then states how
    // each slave node follows the master nodes. Results of neighbouring faces are averaged at
    // their shared nodes, and the finished rows are scaled to sum to one.
    void mortar_stage() {
        std::map<std::int32_t, int> column;
        std::vector<std::int32_t> master_of;
        for (const auto& f : master_faces_)
            for (std::int32_t n : f)
                if (column.emplace(n, static_cast<int>(master_of.size())).second) master_of.push_back(n);
        const std::size_t nM = master_of.size();
        const double f_max = std::max(1e-9, R_);
        for (const auto& face : slave_faces_) {
            if (!first_three_located(model_, face)) continue;
            std::vector<V3> points;
            V3 centroid{};
            for (std::int32_t n : face)
                if (const V3* x = coords(model_, n)) points.push_back(*x);
            for (const V3& p : points)
                for (int c = 0; c < 3; ++c) centroid[c] += p[c] / static_cast<double>(points.size());
            // The centroid joins the nodes as a probe, so that a face whose nodes all miss the
            // master can still be found by its middle.
            points.push_back(centroid);
            // A plane element's edge has no normal of its three nodes.
            const bool edge = edges_ && face.size() == 3;
            const V3 ns_normal = edge ? V3{} : first_three_normal(model_, face);
            // The normal filter is used only if some probe finds a master face within 30 degrees
            // of the slave face. Otherwise it would reject the master altogether, and the nearest
            // face is taken whatever its direction.
            bool filter = false;
            if (norm(ns_normal) > 0.0)
                for (const V3& p : points)
                    if (search_->find(p, f_max, &ns_normal, kMinCos).found()) {
                        filter = true;
                        break;
                    }
            bool captured = false;
            V3 n_ref{0.0, 0.0, 1.0};
            for (const V3& p : points) {
                if (captured) break;
                // The first probe with a usable master face settles the reference normal for the
                // angle below; later probes are not consulted.
                const ClosestFace cf = search_->find(p, R_);
                if (cf.found() && edge) {
                    captured = true;
                } else if (cf.found() && cf.nodes.size() >= 3 && first_three_located(model_, cf.nodes)) {
                    const V3 &p0 = *coords(model_, cf.nodes[0]), &p1 = *coords(model_, cf.nodes[1]),
                             &p2 = *coords(model_, cf.nodes[2]);
                    const V3 n = cross(sub(p1, p0), sub(p2, p0));
                    n_ref = norm(n) < 1e-30 ? V3{} : scaled(n, 1.0 / norm(n));
                    captured = true;
                }
            }
            // The cosine is capped at one because rounding could push it past the domain of acos.
            // With its sign dropped the angle lies between 0 and 90 degrees. An edge, or a face
            // that found no master, counts as 0.
            const double angle =
                captured && !edge ? std::acos(std::min(std::abs(dot(ns_normal, n_ref)), 1.0)) * 180.0 / 3.14159265358979323846
                         : 0.0;
            // A quadratic face integrates with its own shape functions, mid-side
            // nodes included.
            const bool curved = (edge || quadratic_face(face.size())) &&
                                std::all_of(face.begin(), face.end(), [&](std::int32_t n) { return coords(model_, n) != nullptr; });
            const std::size_t ns = curved ? face.size() : std::min<std::size_t>(face.size(), 4);
            std::vector<std::vector<double>> Mss(ns, std::vector<double>(ns, 0.0));
            std::vector<std::vector<double>> D(ns, std::vector<double>(nM, 0.0));
            const bool quad = !curved && face.size() >= 4 && coords(model_, face[0]) && coords(model_, face[1]) &&
                              coords(model_, face[2]) && coords(model_, face[3]);
            const bool usable = curved || face.size() == 3 || quad;
            double area_tot = 0.0, area_in = 0.0;
            // Adds one integration point at p with area weight w and slave shape values N. The
            // coverage areas use the nearest face without the normal filter, the matrices use the
            // filtered one. Mss grows only where D grows too; as both sets of shape values sum to
            // one, the rows of the solved weights then sum to one as well, even for a slave face
            // that only partly overlaps the master.
            auto accumulate = [&](const V3& p, double w, const double* N) {
                if (w <= 0.0) return;
                if (sets_.tie_debug) ++counters_.qp;
                const ClosestFace cf1 = search_->find(p, f_max);
                area_tot += w;
                if (cf1.found() && cf1.proj.distance <= R_) area_in += w;
                const ClosestFace cf = filter ? search_->find(p, f_max, &ns_normal, kMinCos) : cf1;
                if (sets_.tie_debug && cf.found()) ++counters_.qp_hit;
                if (!usable || !cf.found() || cf.proj.distance > f_max) return;
                FaceProjection fp;
                // Projected again, now with extrapolation: a point slightly past the master's edge
                // gets weights beyond 0 and 1 instead of those of the edge itself.
                if (!project_onto_face(model_, cf.nodes, p, true, fp, edges_)) return;
                if (sets_.tie_debug) ++counters_.qp_mortar;
                for (std::size_t i = 0; i < ns; ++i)
                    for (std::size_t j = 0; j < ns; ++j) Mss[i][j] += N[i] * N[j] * w;
                const std::size_t nk = std::min(cf.nodes.size(), fp.weights.size());
                for (std::size_t i = 0; i < ns; ++i)
                    for (std::size_t k = 0; k < nk; ++k)
                        D[i][static_cast<std::size_t>(column.at(cf.nodes[k]))] += N[i] * fp.weights[k] * w;
            };
            if (curved) {
                std::vector<V3> X;
                for (std::int32_t n : face) X.push_back(*coords(model_, n));
                if (edge) {
                    // Three Gauss points in each of 8 cells along the edge.
                    const double g[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
                    const double gw[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
                    const V3 E[3] = {X[0], X[1], X[2]};
                    for (int i = 0; i < 8; ++i)
                        for (int a = 0; a < 3; ++a) {
                            V3 x, t;
                            double N[3];
                            // The cell is 1/8 long in s and the Gauss weights sum to 2, hence the
                            // factor 1/16 below. The middle point of the first cell is s = 0.0625.
                            eval_quadratic_edge(E, (i + 0.5 + 0.5 * g[a]) / 8.0, x, t, N);
                            accumulate(x, norm(t) / 16.0 * gw[a], N);
                        }
                } else if (face.size() == 8) {
                    // Three Gauss points per direction in each of the 8 x 8 cells:
                    // products of two quadratic fields are integrated exactly
                    // within a cell, and a uniform traction passes on whole.
                    const double g[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
                    const double gw[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
                    for (int i = 0; i < 8; ++i)
                        for (int j = 0; j < 8; ++j)
                            for (int a = 0; a < 3; ++a)
                                for (int b = 0; b < 3; ++b) {
                                    // Cells are 0.25 wide in each direction, so the first cell's
                                    // middle is -0.875. Half a width is 1/8 per direction, which
                                    // gives the 1/64 in the weight.
                                    const double xi = (i + 0.5 + 0.5 * g[a]) / 4.0 - 1.0;
                                    const double eta = (j + 0.5 + 0.5 * g[b]) / 4.0 - 1.0;
                                    const FacePoint q = eval_quadratic_face(X, xi, eta);
                                    accumulate(q.x, norm(cross(q.t1, q.t2)) / 64.0 * gw[a] * gw[b], q.N);
                                }
                } else {
                    // The six-point rule of degree four in each of the 64 cells,
                    // as the eight-node face's cells integrate their products.
                    const double rule[6][3] = {{0.108103018168070, 0.445948490915965, 0.223381589678011},
                                               {0.445948490915965, 0.108103018168070, 0.223381589678011},
                                               {0.445948490915965, 0.445948490915965, 0.223381589678011},
                                               {0.816847572980459, 0.091576213509771, 0.109951743655322},
                                               {0.091576213509771, 0.816847572980459, 0.109951743655322},
                                               {0.091576213509771, 0.091576213509771, 0.109951743655322}};
                    // A cell by its corner (a, b) and its two edge steps.
                    auto cell = [&](double a, double b, double da1, double db1, double da2, double db2) {
                        for (const auto& r : rule) {
                            const double l1 = (a + r[0] * da1 + r[1] * da2) / 8.0;
                            const double l2 = (b + r[0] * db1 + r[1] * db2) / 8.0;
                            const FacePoint q = eval_quadratic_face(X, l1, l2);
                            // The rule's weights sum to one and a cell has a natural area of
                            // 1/128, half of 1/64.
                            accumulate(q.x, norm(cross(q.t1, q.t2)) / 128.0 * r[2], q.N);
                        }
                    };
                    // The 36 upright cells come first, then the 28 inverted ones, which start at
                    // their far corner and step backwards. The first inverted cell has the corners
                    // (1, 1), (0, 1) and (1, 0), in eighths.
                    for (int a = 0; a <= 7; ++a)
                        for (int b = 0; a + b <= 7; ++b) cell(a, b, 1, 0, 0, 1);
                    for (int a = 0; a <= 6; ++a)
                        for (int b = 0; a + b <= 6; ++b) cell(a + 1, b + 1, -1, 0, 0, -1);
                }
            } else if (quad) {
                V3 X[4];
                for (int i = 0; i < 4; ++i) X[i] = *coords(model_, face[static_cast<std::size_t>(i)]);
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j) {
                        // One point at the middle of each cell; its natural area is 0.25 x 0.25,
                        // the 1/16 of the weight.
                        const Quad4SurfacePoint q = quad4_surface_point(X, (i + 0.5) / 4.0 - 1.0, (j + 0.5) / 4.0 - 1.0);
                        accumulate(q.x, norm(cross(q.t1, q.t2)) / 16.0, q.N);
                    }
            } else {
                const V3 &p0 = *coords(model_, face[0]), &p1 = *coords(model_, face[1]), &p2 = *coords(model_, face[2]);
                const double area = 0.5 * norm(cross(sub(p1, p0), sub(p2, p0)));
                auto tri_point = [&](double l1, double l2) {
                    // The fourth value is padding to the length of a quadrilateral's shape values.
                    const double N[4] = {1.0 - l1 - l2, l1, l2, 0.0};
                    V3 x{};
                    for (int c = 0; c < 3; ++c) x[c] = N[0] * p0[c] + N[1] * p1[c] + N[2] * p2[c];
                    accumulate(x, area / 64.0, N);
                };
                // The centroids of the 64 equal parts of the triangle, 36 upright and then 28
                // inverted, each carrying 1/64 of the area.
                for (int a = 0; a <= 7; ++a)
                    for (int b = 0; a + b <= 7; ++b) tri_point((a + 1.0 / 3.0) / 8.0, (b + 1.0 / 3.0) / 8.0);
                for (int a = 0; a <= 6; ++a)
                    for (int b = 0; a + b <= 6; ++b) tri_point((a + 2.0 / 3.0) / 8.0, (b + 2.0 / 3.0) / 8.0);
            }
            if (area_tot > 0.0) {
                const double ratio = area_in / area_tot;
                // If at least a fifth of the face lies within the tolerance and the surfaces are
                // within 30 degrees, all its nodes may bind although some are farther off: 1 of 4
                // units of area is a ratio of 0.25 and passes. bind() still limits their distance.
                if (ratio >= 0.2 && angle < 30.0)
                    for (std::int32_t n : face) mortar_.force_tie.insert(n);
                for (std::int32_t n : face) {
                    auto [it, fresh] = mortar_.coverage.emplace(n, ratio);
                    if (!fresh) it->second = std::max(it->second, ratio);
                }
            }
            if (sets_.tie_debug && std::any_of(face.begin(), face.end(), [&](std::int32_t n) { return debug_node(n); })) {
                std::cout << "[TIE_FACE] nodes=";
                for (std::int32_t n : face) std::cout << n << ",";
                std::cout << " area_in=" << area_in << " area_tot=" << area_tot
                          << " ratio=" << (area_tot > 0.0 ? area_in / area_tot : -1.0) << " ang=" << angle
                          << " nq=" << 8 << "\n";
            }
            // Placed after the coverage, so that a face that cannot be integrated still reports
            // how near the master it lies.
            if (!usable) continue;
            std::vector<std::vector<double>> inv;
            // Mss is singular, for instance all zero, when no point of the face met a master. The
            // face then adds no weights, and its nodes depend on their other faces or on a direct
            // projection.
            if (!invert_n(Mss, inv)) {
                if (sets_.tie_debug) ++counters_.invert_fail;
                continue;
            }
            for (std::size_t i = 0; i < ns; ++i) {
                double rs = 0.0;
                for (std::size_t j = 0; j < ns; ++j) rs += Mss[i][j];
                // The row sum is the node's share of a uniform traction (negative
                // at the corners of an eight-node face, zero at those of a six-node
                // one, which then bind to the face directly): weighing by it
                // passes the slave's forces on to the master consistently.
                if (std::abs(rs) < 1e-18) continue;
                const std::int32_t node = face[i];
                // Weights of neighbouring faces are averaged by the row sums: 0.4 with a share of
                // 1 and 0.8 with a share of 3 give (0.4 + 2.4) / 4 = 0.7 after the division below.
                mortar_.A[node] += rs;
                auto [wit, fresh] = mortar_.W.try_emplace(node);
                if (fresh && sets_.tie_debug) ++counters_.new_nodes;
                for (std::size_t col = 0; col < nM; ++col) {
                    double v = 0.0;
                    for (std::size_t j = 0; j < ns; ++j) v += inv[i][j] * D[j][col];
                    wit->second[master_of[col]] += rs * v;
                }
            }
        }
        // Traced before the rows are divided, so the sums printed still contain the area shares.
        if (sets_.tie_debug) trace_mortar(nM);
        for (auto& [node, row] : mortar_.W) {
            const auto a = mortar_.A.find(node);
            if (a != mortar_.A.end() && std::abs(a->second) >= 1e-18 && !row.empty())
                for (auto& [m, w] : row) w /= a->second;
            // Tiny weights go before the sum is taken. Scaling the rest to a sum of one makes a
            // rigid shift of the master move the slave node by the same amount; a row whose sum is
            // near zero is left unscaled.
            for (auto it = row.begin(); it != row.end();) it = std::abs(it->second) < 1e-12 ? row.erase(it) : std::next(it);
            double sum = 0.0;
            for (const auto& [m, w] : row) sum += w;
            if (std::abs(sum) > 1e-12)
                for (auto& [m, w] : row) w /= sum;
        }
    }

    void trace_mortar(std::size_t nM) const {
        std::cout << "[TIE_DBG] tie=" << tie_->name << " slave=" << tie_->slave << " master=" << tie_->master
                  << " s2s=" << (s2s_ ? 1 : 0) << " sfaces=" << slave_faces_.size() << " mfaces=" << master_faces_.size()
                  << " nM=" << nM << " nslaves=" << slave_nodes_.size() << " qp=" << counters_.qp
                  << " qp_hit=" << counters_.qp_hit << " qp_mortar=" << counters_.qp_mortar
                  << " m_invert_fail=" << counters_.invert_fail << " new_mortar_nodes=" << counters_.new_nodes
                  << " mortar_w_nodes=" << mortar_.W.size() << " mortar_area_nodes=" << mortar_.A.size()
                  << " force_tie=" << mortar_.force_tie.size() << " tol=" << R_ << " master_diag=" << master_size_
                  << "\n";
        int shown = 0;
        for (const auto& [node, row] : mortar_.W) {
            if (shown++ == 10) break;
            double sum = 0.0;
            for (const auto& [m, w] : row) sum += w;
            const auto a = mortar_.A.find(node);
            std::cout << "[TIE_DBG_W] key=" << node << " nnz=" << row.size() << " sum=" << sum
                      << " area=" << (a == mortar_.A.end() ? 0.0 : a->second) << "\n";
        }
        const std::unordered_set<std::int32_t> slaves(slave_nodes_.begin(), slave_nodes_.end());
        for (std::int32_t n : sets_.tie_debug_nodes) {
            const auto w = mortar_.W.find(n);
            std::cout << "[TIE_DBG_P] node=" << n << " has_mortar=" << (w != mortar_.W.end() ? 1 : 0)
                      << " in_force_tie=" << (mortar_.force_tie.count(n) ? 1 : 0)
                      << " is_slave=" << (slaves.count(n) ? 1 : 0)
                      << " nnz=" << (w == mortar_.W.end() ? 0 : w->second.size()) << "\n";
        }
    }

    bool rotating(std::int32_t n) const { return sets_.rotation_nodes.count(n) != 0; }

    // Sets the slave's DOFs 1 to dofs equal to those of the master node and records the slave as
    // tied, which keeps bind() from adding a second equation.
    void tie_node_to_node(std::int32_t s, std::int32_t m, int dofs) {
        for (int d = 1; d <= dofs; ++d) add_homogeneous_terms(c_, {{gdof(map_, s, d), 1.0}, {gdof(map_, m, d), -1.0}});
        sets_.tied_nodes.insert(s);
    }

    // Decides how one slave node is tied, if at all. A coincident master node is tried first, then
    // mortar weights or the closest face within the limits, and last, for a master without faces,
    // the nearest node. A node left by all of them stays free.
    void bind(std::int32_t s) {
        const V3* xs = coords(model_, s);
        if (!xs) return;
        // In a surface-to-surface tie a node belonging to both surfaces would have to follow
        // itself, so it is left out.
        if (s2s_ && master_set_.count(s)) return;
        if (sets_.tied_nodes.count(s)) return;
        // The first DOF stands for the node: if another constraint already holds it, a second
        // equation for the same slave DOF must not be added.
        if (c_.is_constrained(gdof(map_, s, 1))) return;
        std::int32_t m = 0;
        double dM = 1e300;
        for (std::int32_t cand : master_nodes_) {
            if (cand == s) continue;
            const V3* xm = coords(model_, cand);
            if (!xm) continue;
            const double d = norm(sub(*xs, *xm));
            if (d < dM) {
                dM = d;
                m = cand;
            }
        }
        const auto w_it = mortar_.W.find(s);
        const bool use_mortar = w_it != mortar_.W.end() && !w_it->second.empty();
        // Node numbers start from 0 meaning none found. Coincident nodes need no face, but in a
        // surface-to-surface tie the integrated weights take precedence, since a one-to-one pair
        // would pass the force to a single master node.
        if (m != 0 && dM <= 1e-8 && !(s2s_ && use_mortar)) {
            tie_node_to_node(s, m, 3);
            return;
        }
        const auto sz = slave_size_.find(s);
        const double D = std::max(1e-12, std::max(sz == slave_size_.end() ? 0.0 : sz->second, master_size_));
        // Reaches farther than the tolerance, to 0.3 of the face size, because nodes in force_tie
        // may be accepted there.
        ClosestFace cf = search_->find(*xs, std::max(0.3 * D, std::max(1e-9, R_)));
        double xi = 0.0, eta = 0.0;
        if (s2s_ && cf.found() && cf.nodes.size() >= 3) {
            FaceProjection fp;
            // Repeated without holding the point on the face, so the weights and coordinates can
            // show that the node lies past the edge. The distance is kept from the first
            // projection, as the gates below are about the real face and not its extension.
            if (project_onto_face(model_, cf.nodes, *xs, true, fp, edges_) && fp.weights.size() >= cf.nodes.size()) {
                fp.distance = cf.proj.distance;
                cf.proj = fp;
                if (cf.nodes.size() >= 4) std::tie(xi, eta) = quad_natural(cf.nodes.size(), fp);
            }
        }
        const bool single_ok = cf.found() && cf.proj.distance <= std::max(1e-9, R_);
        // The wider gate for nodes of well covered faces: with a size of 2 the node may be 0.6
        // away, and its extrapolated coordinates may reach 3, that is one face width past the
        // edge.
        const bool add_ok =
            mortar_.force_tie.count(s) && std::max(std::abs(xi), std::abs(eta)) <= 3.0 && cf.proj.distance <= 0.3 * D;
        if (debug_node(s))
            std::cout << "[TIE_GATE] sn=" << s << " best_fn=" << cf.nodes.size() << " single_ok=" << single_ok
                      << " add_ok=" << add_ok << " best_face_d=" << cf.proj.distance << " tol=" << R_
                      << " diag_ref=" << D << " cut0.30=" << 0.3 * D << " xi_u=" << xi << " eta_u=" << eta
                      << " use_mortar=" << use_mortar << " force_tie=" << (mortar_.force_tie.count(s) ? 1 : 0) << "\n";
        const auto cov = mortar_.coverage.find(s);
        const bool poorly_covered = cov == mortar_.coverage.end() || cov->second < 0.6;
        // Mortar weights suffice by themselves, even if no face was found, unless the nearest
        // master node is far and less than 0.6 of the surrounding slave area is covered: then they
        // would tie a node that mostly hangs over the master's rim.
        const bool bound = (s2s_ && use_mortar && !(dM > std::max(0.35 * D, R_) && poorly_covered)) ||
                           (cf.found() && (single_ok || add_ok));
        if (!bound) {
            // A master without faces can only be followed node by node. The nearest one is taken
            // within four tolerances, with rotations included if both nodes have them.
            if (master_faces_.empty() && m != 0 && dM <= std::max(1e-9, 4.0 * R_)) {
                const bool six = map_.dofs_per_node >= 6 && rotating(s) && rotating(m);
                tie_node_to_node(s, m, six ? 6 : 3);
            }
            return;
        }
        // The gap vector from the projection to the slave node. Where it is not zero, a turning
        // master also moves the slave sideways, which plain weights leave out.
        const V3 g = sub(*xs, cf.proj.position);
        const std::size_t nf = std::min(cf.nodes.size(), cf.proj.weights.size());
        // Rotations are tied only if the slave and all nodes of the face have them, because each
        // of these nodes enters the rotation equations.
        bool rotations = map_.dofs_per_node >= 6 && rotating(s);
        for (std::size_t j = 0; j < nf && rotations; ++j) rotations = rotating(cf.nodes[j]);
        bool block = false;
        // Without rotational DOFs the turn of the face must come from its corner displacements, as
        // block_form() does. That needs four nodes, a real gap and a face with area. In a
        // surface-to-surface tie it is kept for nodes on the border of the face, where xi or eta
        // is 1 in size within rounding.
        if (!rotations && nf >= 4) {
            bool edge = false;
            if (cf.proj.weights.size() >= 4 && cf.nodes.size() != 6) {
                const auto [wx, we] = quad_natural(cf.nodes.size(), cf.proj);
                const double e = std::max(std::abs(wx), std::abs(we));
                edge = e >= 0.99999999 && e <= 1.000001;
            }
            if (!s2s_ || edge)
                block = norm(g) > std::max(1.0, sets_.typical_length) * 1e-6 &&
                        norm(cross(cf.proj.tangent_xi, cf.proj.tangent_eta)) > 1e-14 && nf == 4;
        }
        if (block) block_form(s, cf, g);
        else standard_form(s, cf, g, nf, rotations, use_mortar ? &w_it->second : nullptr);
        sets_.tied_nodes.insert(s);
        if (debug_node(s))
            std::cout << "[TIE_BIND] sn=" << s << " use_mortar=" << use_mortar
                      << " mitw_nnz=" << (w_it == mortar_.W.end() ? -1 : static_cast<long long>(w_it->second.size()))
                      << " best_fn=" << cf.nodes.size() << " single_ok=" << single_ok << " add_ok=" << add_ok
                      << " gapn=" << norm(g) << "\n";
    }

    // Writes one equation per translation, the slave minus the weighted master motion equal to
    // zero. The mortar row, if given, replaces the weights of the projection. The slave itself is
    // skipped when it is also a node of the face, and tiny weights are dropped to keep the
    // equations short.
    void standard_form(std::int32_t s, const ClosestFace& cf, const V3& g, std::size_t nf, bool rotations,
                       const std::map<std::int32_t, double>* mortar) {
        const GoldTable& gold = gold_table(sets_.tie_gold_blocks_path);
        // Blocks from the override table replace the whole form for this node: its equations are
        // taken from them and the function returns. The nine values are stored row by row, so
        // direction 2 and master direction 3 read index 5.
        if (const auto it = gold.find(s); it != gold.end() && !it->second.empty()) {
            std::cerr << "[QLR_TIE_GOLD_J] apply slave=" << s << " nmasters=" << it->second.size() << "\n";
            for (int d = 1; d <= 3; ++d) {
                Terms terms{{gdof(map_, s, d), 1.0}};
                for (const auto& [m, B] : it->second) {
                    if (m == s) continue;
                    for (int k = 1; k <= 3; ++k) {
                        const double v = B[static_cast<std::size_t>((d - 1) * 3 + (k - 1))];
                        if (std::abs(v) >= 1e-14) terms.emplace_back(gdof(map_, m, k), -v);
                    }
                }
                add_homogeneous_terms(c_, terms);
            }
            return;
        }
        const auto& N = cf.proj.weights;
        for (int d = 1; d <= 3; ++d) {
            Terms terms{{gdof(map_, s, d), 1.0}};
            if (mortar) {
                for (const auto& [m, w] : *mortar)
                    if (m != s && std::abs(w) >= 1e-12) terms.emplace_back(gdof(map_, m, d), -w);
            } else {
                for (std::size_t j = 0; j < nf; ++j) {
                    const std::int32_t n = cf.nodes[j];
                    if (n == s || std::abs(N[j]) < 1e-12) continue;
                    terms.emplace_back(gdof(map_, n, d), -N[j]);
                    if (!rotations || norm(g) <= 1e-12) continue;
                    const double w = N[j];
                    // The three lines add the motion that a rotation of the master node gives to
                    // the end of the gap, the cross product of rotation and g. For x this is ry *
                    // gz - rz * gy, moved to the left side with its signs reversed.
                    if (d == 1) terms.insert(terms.end(), {{gdof(map_, n, 5), -w * g[2]}, {gdof(map_, n, 6), w * g[1]}});
                    if (d == 2) terms.insert(terms.end(), {{gdof(map_, n, 6), -w * g[0]}, {gdof(map_, n, 4), w * g[2]}});
                    if (d == 3) terms.insert(terms.end(), {{gdof(map_, n, 4), -w * g[1]}, {gdof(map_, n, 5), w * g[0]}});
                }
            }
            add_homogeneous_terms(c_, terms);
        }
        if (!rotations) return;
        // The slave's rotations follow those of the face with the same weights, without a term for
        // the gap.
        for (int d = 4; d <= 6; ++d) {
            Terms terms{{gdof(map_, s, d), 1.0}};
            for (std::size_t j = 0; j < nf; ++j) {
                const std::int32_t n = cf.nodes[j];
                if (n != s && std::abs(N[j]) >= 1e-12) terms.emplace_back(gdof(map_, n, d), -N[j]);
            }
            add_homogeneous_terms(c_, terms);
        }
    }

    // Ties the node by a full 3 x 3 block per corner. Each block starts as the corner's weight
    // times the identity; added to it is the linearised motion of the gap vector as the face turns
    // with its corner displacements. The additions of the four corners cancel, so a pure shift of
    // the face moves the slave by the same shift. bind() has already made sure of four weights and
    // of tangents that span an area.
    void block_form(std::int32_t s, const ClosestFace& cf, const V3& g) {
        const auto& N = cf.proj.weights;
        std::array<M3, 4> B;
        for (int j = 0; j < 4; ++j) B[static_cast<std::size_t>(j)] = identity_scaled(N[static_cast<std::size_t>(j)]);
        const V3 txe = cross(cf.proj.tangent_xi, cf.proj.tangent_eta);
        const double txe_len = norm(txe);
        const V3 n = scaled(txe, 1.0 / txe_len);
        const auto [xi, eta] = natural_from_weights(N);
        V3 X[4];
        for (int j = 0; j < 4; ++j) X[j] = *coords(model_, cf.nodes[static_cast<std::size_t>(j)]);
        // Maps a small change dn of the unit normal to a motion of the gap: the face turns by n x
        // dn, and the turn moves g by (n x dn) x g.
        const M3 gap_turn = mul(scaled(skew(g), -1.0), skew(n));
        const auto nn = normals_.find(s);
        // Used on the border of the face, where the slave's own normal can differ from the
        // master's. The lower limit on the cosine keeps the division by it below within bounds.
        const bool edge_variant = nn != normals_.end() && std::max(std::abs(xi), std::abs(eta)) >= 0.99999999 &&
                                  norm(nn->second) > 1e-12 && std::abs(dot(nn->second, n)) >= 0.2;
        if (edge_variant) {
            const V3& n_node = nn->second;
            int a = 0, b = 0, tie_winner = 0;
            // a and b become the ends of the border the node lies on: xi = 1 is the side of
            // corners 1 and 2, eta = -1 that of 0 and 1. e1 is the nearer end, the one with the
            // larger weight, and the fixed winner settles equal weights.
            if (std::abs(xi) >= std::abs(eta)) {
                if (xi < 0) a = 0, b = 3, tie_winner = 0;
                else a = 1, b = 2, tie_winner = 1;
            } else {
                if (eta < 0) a = 0, b = 1, tie_winner = 0;
                else a = 2, b = 3, tie_winner = 3;
            }
            int e1 = 0, e2 = 0;
            const double wa = N[static_cast<std::size_t>(a)], wb = N[static_cast<std::size_t>(b)];
            if (wa > wb) e1 = a;
            else if (wb > wa) e1 = b;
            else e1 = tie_winner;
            e2 = e1 == a ? b : a;
            // The off-edge neighbour of an edge corner on the quadrilateral 0-1-2-3.
            auto off_edge = [&](int k) {
                // Of the two neighbours the one not on the edge is returned: on edge 1-2, corner 1
                // gives 0 and corner 2 gives 3.
                const int prev = (k + 3) % 4, next = (k + 1) % 4;
                return (prev == a || prev == b) ? next : prev;
            };
            const int a1 = off_edge(e1), a2 = off_edge(e2);
            const V3 e = sub(X[e2], X[e1]);
            const double elen = norm(e);
            // The tangent of the angle between both normals, times the gap's height, as a fraction
            // of the edge length and at most 1: a tangent of 0.1, a height of 0.5 and an edge of 2
            // give 0.025.
            const double dI = elen > 1e-14 ? std::min(1.0, norm(cross(n, n_node)) / std::abs(dot(n_node, n)) *
                                                               std::abs(dot(n, g)) / elen)
                                           : 0.0;
            const double x1 = N[static_cast<std::size_t>(e1)] + dI;
            // Adds the gap's motion due to the turning normal of one triangle, scaled by x. The
            // three factors come from differentiating the cross product of its sides; they sum to
            // zero, so a shift of the triangle adds nothing. A triangle without area is passed
            // over.
            auto triangle = [&](double x, int ia, int ib, int ic) {
                const V3 nt = cross(sub(X[ib], X[ia]), sub(X[ic], X[ia]));
                const double l = norm(nt);
                if (l < 1e-14) return;
                const V3 mt = scaled(nt, 1.0 / l);
                const M3 K = scaled(mul(mul(scaled(skew(g), -1.0), skew(mt)), tangent_projector(mt)), 1.0 / l);
                add_into(B[static_cast<std::size_t>(ia)], scaled(mul(K, skew(sub(X[ic], X[ib]))), x));
                add_into(B[static_cast<std::size_t>(ib)], scaled(mul(K, skew(sub(X[ic], X[ia]))), -x));
                add_into(B[static_cast<std::size_t>(ic)], scaled(mul(K, skew(sub(X[ib], X[ia]))), x));
            };
            // The edge borders on two triangles, one with the off-edge neighbour of either end,
            // and their normals are blended by the position along the edge.
            triangle(x1, e1, e2, a1);
            triangle(1.0 - x1, e1, e2, a2);
            if (elen > 1e-14 && std::abs(dI) > 1e-16) {
                const V3 eh = scaled(e, 1.0 / elen);
                for (int i = 0; i < 3; ++i)
                    for (int k = 0; k < 3; ++k) {
                        // Shifts part of the motion along the edge from the far end to the near
                        // one; the opposite signs leave the sum of the blocks unchanged.
                        B[static_cast<std::size_t>(e1)][i][k] += dI * eh[i] * eh[k];
                        B[static_cast<std::size_t>(e2)][i][k] -= dI * eh[i] * eh[k];
                    }
            }
        } else {
            // Dividing the change of the tangents' cross product by its length and removing the
            // part along n gives the change of the unit normal. The loop builds that change for
            // each corner from the shape derivatives.
            const M3 base = mul(gap_turn, tangent_projector(n));
            double dxi[4], deta[4];
            quad4_shape_derivatives(xi, eta, dxi, deta);
            for (int j = 0; j < 4; ++j) {
                M3 M = scaled(skew(cf.proj.tangent_eta), -dxi[j]);
                add_into(M, scaled(skew(cf.proj.tangent_xi), deta[j]));
                add_into(B[static_cast<std::size_t>(j)], scaled(mul(base, M), 1.0 / txe_len));
            }
        }
        for (int d = 1; d <= 3; ++d) {
            Terms terms{{gdof(map_, s, d), 1.0}};
            for (int j = 0; j < 4; ++j) {
                const std::int32_t node = cf.nodes[static_cast<std::size_t>(j)];
                if (node == s) continue;
                for (int k = 1; k <= 3; ++k) {
                    const double v = B[static_cast<std::size_t>(j)][d - 1][k - 1];
                    if (std::abs(v) >= 1e-14) terms.emplace_back(gdof(map_, node, k), -v);
                }
            }
            add_homogeneous_terms(c_, terms);
        }
    }

    // The cosine of 30 degrees, the same limit as the angle test for force_tie.
    static constexpr double kMinCos = 0.8660254037844387;

    AffineConstraints& c_;
    const Model& model_;
    const DofMap& map_;
    ConstraintBuildSets& sets_;
    const TieDef* tie_ = nullptr;
    bool s2s_ = true;
    std::vector<std::int32_t> slave_nodes_, master_nodes_;
    std::vector<std::vector<std::int32_t>> master_faces_, slave_faces_;
    double master_size_ = 1.0;
    std::unordered_map<std::int32_t, double> slave_size_;
    // Distance up to which a slave node counts as touching the master, and the measure of covered
    // area in mortar_stage().
    double R_ = 0.0;
    std::optional<MasterSearch> search_;
    bool edges_ = false;
    std::unordered_set<std::int32_t> master_set_;
    MortarTables mortar_;
    DebugCounters counters_;
    std::unordered_map<std::int32_t, V3> normals_;
};

}  // namespace

// True only if there is a plane element and neither a solid nor a shell. A face of three nodes can
// then be read as a quadratic edge; in a mixed model it is taken for a triangle.
bool faces_are_plane_edges(const Model& model) {
    bool plane = false;
    for (const auto& [id, e] : model.elements) {
        if (is_plane2d(e.type)) plane = true;
        else if (is_solid(e.type) || is_shell(e.type)) return false;
    }
    return plane;
}

// Returns false, with out untouched, if a node has no coordinates, the face is degenerate or its
// node count fits no branch. With extrapolate the point may lie past the border within wide
// limits, beyond which it is brought back. For edges the distance is measured to the point held on
// the edge even when extrapolating; for faces it is measured to the point actually used.
bool project_onto_face(const Model& model, const std::vector<std::int32_t>& face, const V3& p, bool extrapolate,
                       FaceProjection& out, bool quadratic_edges) {
    if (quadratic_edges && face.size() == 3) {
        // End, mid-side, end: s in [0, 1] along the edge's own quadratic map.
        V3 X[3];
        for (int i = 0; i < 3; ++i) {
            const V3* x = coords(model, face[static_cast<std::size_t>(i)]);
            if (!x) return false;
            X[i] = *x;
        }
        const auto at = [&](double s, V3& x, V3& t, double N[3]) { eval_quadratic_edge(X, s, x, t, N); };
        const V3 chord = sub(X[2], X[0]);
        const double cc = dot(chord, chord);
        if (cc < 1e-30) return false;
        // The position along the chord is a start close to the answer for a slightly curved edge.
        // Each step then moves s by the remaining offset along the tangent, until it no longer
        // changes.
        double s = std::clamp(dot(sub(p, X[0]), chord) / cc, -1.0, 2.0);
        double N[3];
        V3 x, t;
        for (int it = 0; it < 32; ++it) {
            at(s, x, t, N);
            const double tt = dot(t, t);
            if (tt < 1e-30) return false;
            const double ds = dot(sub(p, x), t) / tt;
            s += ds;
            // Written as a negation so that a value that is not a number also ends the loop; the
            // finite check below then rejects it.
            if (!(std::abs(s) <= 10.0)) break;
            if (std::abs(ds) < 1e-14) break;
        }
        if (!std::isfinite(s)) return false;
        // For s = 1.3 extrapolation keeps 1.3 for weights and position, while without it 1 is
        // used; the distance is taken at 1 in both cases.
        const double use = (extrapolate && s >= -4.0 && s <= 5.0) ? s : std::clamp(s, 0.0, 1.0);
        V3 xc, tc;
        double Nc[3];
        at(std::clamp(s, 0.0, 1.0), xc, tc, Nc);
        at(use, x, t, N);
        out.weights.assign(N, N + 3);
        out.xi = use;
        out.eta = 0.0;
        out.position = x;
        out.distance = norm(sub(p, xc));
        out.tangent_xi = t;
        out.tangent_eta = {};
        return true;
    }
    if (quadratic_face(face.size())) {
        // The face's own quadratic map: its mid-side nodes shape the face and
        // carry their share of the interpolated motion.
        std::vector<V3> X(face.size());
        for (std::size_t i = 0; i < face.size(); ++i) {
            const V3* x = coords(model, face[i]);
            if (!x) return false;
            X[i] = *x;
        }
        const bool tri = face.size() == 6;
        // The start is the middle of the face in its own coordinates.
        double a = tri ? 1.0 / 3.0 : 0.0, b = a;
        for (int it = 0; it < 32; ++it) {
            const FacePoint q = eval_quadratic_face(X, a, b);
            const V3 r = sub(p, q.x);
            if (norm(r) < 1e-14) break;
            // Only the part of the offset along the two tangents can be removed by moving on the
            // face, so a 2 x 2 system in their products gives the step. The part along the normal
            // remains as the distance, which is why the end is judged by the step and not by the
            // offset.
            const double g11 = dot(q.t1, q.t1), g12 = dot(q.t1, q.t2), g22 = dot(q.t2, q.t2);
            const double det = g11 * g22 - g12 * g12;
            if (std::abs(det) < 1e-30) break;
            const double r1 = dot(q.t1, r), r2 = dot(q.t2, r);
            const double da = (g22 * r1 - g12 * r2) / det, db = (g11 * r2 - g12 * r1) / det;
            a += da;
            b += db;
            // Far outside the face the map is no guide: stop before it runs off.
            if (!(std::abs(a) <= 10.0 && std::abs(b) <= 10.0)) break;
            if (std::abs(da) + std::abs(db) < 1e-14) break;
        }
        if (tri) {
            double w[3] = {1.0 - a - b, a, b};
            const bool loose = std::all_of(w, w + 3, [](double v) { return v >= -4.0 && v <= 5.0; });
            if (!(extrapolate && loose)) {
                // Negative area coordinates become zero and the rest are scaled to a sum of one: a
                // = 0.8 and b = 0.6 have a first coordinate of -0.4 and end as 0.571 and 0.429.
                for (double& v : w) v = std::max(0.0, v);
                const double sum = w[0] + w[1] + w[2];
                if (sum < 1e-30) return false;
                a = w[1] / sum;
                b = w[2] / sum;
            }
        } else if (!(extrapolate && std::abs(a) <= 4.0 && std::abs(b) <= 4.0)) {
            a = std::clamp(a, -1.0, 1.0);
            b = std::clamp(b, -1.0, 1.0);
        }
        const FacePoint q = eval_quadratic_face(X, a, b);
        // The weights are the face's shape values, not area coordinates, so some may be negative
        // inside the face too.
        out.weights.assign(q.N, q.N + face.size());
        out.position = q.x;
        out.tangent_xi = q.t1;
        out.tangent_eta = q.t2;
        out.distance = norm(sub(p, q.x));
        out.xi = a;
        out.eta = b;
        return true;
    }
    // Faces of four nodes, and larger ones not handled above, are projected as the bilinear
    // quadrilateral of their first four nodes, and only these receive weights.
    if (face.size() >= 4) {
        V3 X[4];
        for (int i = 0; i < 4; ++i) {
            const V3* x = coords(model, face[static_cast<std::size_t>(i)]);
            if (!x) return false;
            X[i] = *x;
        }
        double xi = 0.0, eta = 0.0;
        for (int it = 0; it < 16; ++it) {
            const Quad4SurfacePoint q = quad4_surface_point(X, xi, eta);
            const V3 r = sub(p, q.x);
            if (norm(r) < 1e-14) break;
            const double a = dot(q.t1, q.t1), b = dot(q.t1, q.t2), c = dot(q.t2, q.t2);
            const double det = a * c - b * b;
            if (std::abs(det) < 1e-30) break;
            const double r1 = dot(q.t1, r), r2 = dot(q.t2, r);
            xi += (c * r1 - b * r2) / det;
            eta += (a * r2 - b * r1) / det;
        }
        // Coordinates up to 4 in size are kept when extrapolating; past that the point is held on
        // the face, as it is without extrapolation.
        if (!(extrapolate && std::abs(xi) <= 4.0 && std::abs(eta) <= 4.0)) {
            xi = std::clamp(xi, -1.0, 1.0);
            eta = std::clamp(eta, -1.0, 1.0);
        }
        const Quad4SurfacePoint q = quad4_surface_point(X, xi, eta);
        out.xi = xi;
        out.eta = eta;
        out.weights.assign(q.N, q.N + 4);
        out.position = q.x;
        out.tangent_xi = q.t1;
        out.tangent_eta = q.t2;
        out.distance = norm(sub(p, q.x));
        return true;
    }
    if (face.size() == 3) {
        const V3 *a = coords(model, face[0]), *b = coords(model, face[1]), *c = coords(model, face[2]);
        if (!a || !b || !c) return false;
        const V3 e1 = sub(*b, *a), e2 = sub(*c, *a);
        const V3 n = cross(e1, e2);
        const double nn = dot(n, n);
        if (nn < 1e-30) return false;
        V3 q = sub(p, *a);
        // The normal is not of unit length, so dividing by its square makes the subtraction below
        // remove exactly the part of q off the plane. The rest is a mix of the two sides, found
        // directly without iteration.
        const double off = dot(q, n) / nn;
        for (int k = 0; k < 3; ++k) q[k] -= off * n[k];
        const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
        const double det = d11 * d22 - d12 * d12;
        if (std::abs(det) < 1e-30) return false;
        const double s = (d22 * dot(e1, q) - d12 * dot(e2, q)) / det;
        const double t = (d11 * dot(e2, q) - d12 * dot(e1, q)) / det;
        double w[3] = {1.0 - s - t, s, t};
        const bool inside_loose = std::all_of(w, w + 3, [](double v) { return v >= -4.0 && v <= 5.0; });
        if (!(extrapolate && inside_loose)) {
            // Brings an outside point back onto the triangle: weights of -0.2, 0.5 and 0.7 become
            // 0, 0.417 and 0.583.
            for (double& v : w) v = std::max(0.0, v);
            const double sum = w[0] + w[1] + w[2];
            if (sum < 1e-30) return false;
            for (double& v : w) v /= sum;
        }
        for (int k = 0; k < 3; ++k) out.position[k] = w[0] * (*a)[k] + w[1] * (*b)[k] + w[2] * (*c)[k];
        out.weights.assign(w, w + 3);
        out.xi = w[1];
        out.eta = w[2];
        out.distance = norm(sub(p, out.position));
        out.tangent_xi = e1;
        out.tangent_eta = e2;
        return true;
    }
    if (face.size() == 2) {
        const V3 *a = coords(model, face[0]), *b = coords(model, face[1]);
        if (!a || !b) return false;
        const V3 v = sub(*b, *a);
        const double vv = dot(v, v);
        if (vv < 1e-30) return false;
        const double t = dot(sub(p, *a), v) / vv;
        // Weights and position may run past the ends, t = 1.5 giving -0.5 and 1.5, but the
        // distance below uses the end point itself.
        const double s = (extrapolate && t >= -4.0 && t <= 5.0) ? t : std::clamp(t, 0.0, 1.0);
        const double tc = std::clamp(t, 0.0, 1.0);
        out.weights = {1.0 - s, s};
        out.xi = s;
        out.eta = 0.0;
        for (int k = 0; k < 3; ++k) out.position[k] = (*a)[k] + s * v[k];
        V3 at_clamped{};
        for (int k = 0; k < 3; ++k) at_clamped[k] = (*a)[k] + tc * v[k];
        out.distance = norm(sub(p, at_clamped));
        out.tangent_xi = v;
        out.tangent_eta = {};
        return true;
    }
    return false;
}

// Translates the surface's element faces into node numbers, in the surface's order. Unknown
// elements and local numbers outside an element's node list are passed over, and a list with fewer
// than two nodes is dropped because nothing can be projected onto it.
std::vector<std::vector<std::int32_t>> surface_face_node_lists(const Model& model, const SurfaceDef& surface) {
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& [eid, face] : surface.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end()) continue;
        std::vector<std::int32_t> nodes;
        for (std::int32_t local : element_face_local_nodes(e->second.type, face))
            if (local >= 0 && static_cast<std::size_t>(local) < e->second.nodes.size())
                nodes.push_back(e->second.nodes[static_cast<std::size_t>(local)]);
        if (nodes.size() >= 2) out.push_back(std::move(nodes));
    }
    return out;
}

// Joins a fixed set of node ids with those in the text, separated by commas, semicolons or blanks.
// The set sorts them and drops repeats, so "12;7,12" adds 7 and 12 once each. A word that is not a
// number adds 0.
std::vector<std::int32_t> tie_debug_node_ids(const std::string& extra) {
    std::set<std::int32_t> ids{51198489, 51198501, 51198490, 51198526};
    if (!extra.empty()) {
        std::string text = extra;
        for (char& ch : text)
            if (ch == ',' || ch == ';') ch = ' ';
        std::istringstream s(text);
        std::string tok;
        while (s >> tok) ids.insert(static_cast<std::int32_t>(std::atol(tok.c_str())));
    }
    return {ids.begin(), ids.end()};
}

void add_tie_constraints(AffineConstraints& constraints, const Model& model, const DofMap& dof_map,
                         ConstraintBuildSets& sets) {
    TieBuilder builder(constraints, model, dof_map, sets);
    // The order of the ties decides for a node that belongs to several: the first that binds it
    // wins.
    for (const TieDef& tie : model.ties) builder.build(tie);
}

}  // namespace quellarion
