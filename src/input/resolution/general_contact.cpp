/*
 * Expands a general contact definition into explicit surface-to-surface pairs between separate
 * bodies. Elements that share nodes are joined into bodies, the faces in play are grouped by body,
 * and groups of different bodies are compared first by bounding box and then face by face. A pair
 * with facing faces gets two generated surfaces holding just those faces, and a contact pair that
 * refers to them. Bodies and tied faces must be known before any grouping, since both decide which
 * faces take part. Input errors are thrown before the first surface is written, so a refusal
 * leaves the model's surfaces and pairs unchanged.
 */
#include "input/resolution/general_contact.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/vec3.hpp"
#include "input/resolution/element_faces.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;
using Face = std::pair<std::int32_t, std::int32_t>;

// The faces that one body has in one named surface, or in the model's exterior. The name carries
// both, as in __GC_EXT_B0, and serves as the group's identity when pairs are checked for repeats.
struct Group {
    std::string name;
    std::int32_t body = 0;
    std::vector<Face> faces;
};

// The box starts inverted, so a face without any located node leaves its group's box unchanged and
// fails the overlap test in facing.
struct FaceGeo {
    Vec3 centroid{0.0, 0.0, 0.0};
    Vec3 normal{0.0, 0.0, 0.0};
    Vec3 box_min{1e300, 1e300, 1e300};
    Vec3 box_max{-1e300, -1e300, -1e300};
    double size = 0.0;
    bool whole_element = false;  // element without face definitions
};

// h is the mean face size of the group; the pruning margin, the matching tolerance and the choice
// of main side derive from it.
struct GroupGeo {
    Vec3 box_min{1e300, 1e300, 1e300};
    Vec3 box_max{-1e300, -1e300, -1e300};
    double h = 0.0;
};

using SideList = std::vector<Group>;

[[noreturn]] void refuse(const GeneralContactDef& gc, InputErrorCode code, const std::string& keyword,
                         const std::string& parameter, const std::string& detail) {
    InputDiagnostic d;
    d.code = code;
    d.keyword = keyword;
    d.parameter = parameter;
    d.source = gc.source;
    d.line = gc.line;
    d.detail = detail;
    throw InputError(d);
}

// The node check lets find_bodies read nodes[0]. Types that fail here do not link bodies either:
// two solids joined just by a beam stay separate.
bool contact_capable(const Element& e) {
    return !e.nodes.empty() && (element_num_faces(e.type) > 0 || is_shell(e.type));
}

using vec3::dot;

// Holds the state of one expansion. The body numbers and the geometry cache are filled from the
// model and never refreshed, so nodes and elements must not change while the object is in use.
class Expansion {
public:
    Expansion(Model& model, bool debug) : model_(model), gc_(model.general_contact), debug_(debug) {}

    void run();

private:
    // Climbs to the root, then hangs each node on the way directly below it, which shortens later
    // searches. n must already be in parent_: operator[] would add an unknown node with parent 0
    // and so put it in node 0's tree.
    std::int32_t find_root(std::int32_t n) {
        std::int32_t root = n;
        while (parent_[root] != root) root = parent_[root];
        while (parent_[n] != root) {
            const std::int32_t next = parent_[n];
            parent_[n] = root;
            n = next;
        }
        return root;
    }

    void find_bodies();
    SideList group_faces(const std::vector<Face>& faces, const std::string& base) const;
    SideList surface_groups(const std::string& name) const;
    const FaceGeo& face_geo(const Face& face);
    GroupGeo group_geo(const Group& g);
    bool facing(const FaceGeo& f, const FaceGeo& g, double tol) const;
    void write_surface(const std::string& name, const std::vector<Face>& faces);

    Model& model_;
    const GeneralContactDef& gc_;
    bool debug_ = false;
    std::map<std::int32_t, std::int32_t> parent_;
    std::map<std::int32_t, std::int32_t> body_of_element_;
    std::int32_t bodies_ = 0;
    std::set<Face> tied_;
    std::map<Face, FaceGeo> geo_cache_;
};

void Expansion::find_bodies() {
    for (const auto& [id, e] : model_.elements) {
        if (!contact_capable(e)) continue;
        for (std::int32_t n : e.nodes) parent_.emplace(n, n);
        // r stays a root through the inner loop, since it is the other roots that are hung below
        // it.
        const std::int32_t r = find_root(e.nodes[0]);
        for (std::int32_t n : e.nodes) {
            const std::int32_t rn = find_root(n);
            if (rn != r) parent_[rn] = r;
        }
    }
    std::map<std::int32_t, std::int32_t> body_of_root;
    // Needs a second pass because a later element can merge the roots of earlier ones. Numbers
    // start at 0 in order of first appearance: elements on nodes 1-2-3 and 3-4 share body 0, and
    // one on 10-11 becomes body 1.
    for (const auto& [id, e] : model_.elements) {
        if (!contact_capable(e)) continue;
        const std::int32_t root = find_root(e.nodes[0]);
        auto it = body_of_root.emplace(root, static_cast<std::int32_t>(body_of_root.size())).first;
        body_of_element_[id] = it->second;
    }
    bodies_ = static_cast<std::int32_t>(body_of_root.size());
}

SideList Expansion::group_faces(const std::vector<Face>& faces, const std::string& base) const {
    std::map<std::int32_t, std::vector<Face>> by_body;
    for (const Face& f : faces) {
        auto it = body_of_element_.find(f.first);
        // Elements that are not contact capable have no body, so their faces drop out here.
        if (it == body_of_element_.end()) continue;
        by_body[it->second].push_back(f);
    }
    SideList groups;
    for (auto& [body, list] : by_body) {
        groups.push_back(Group{"__GC_" + base + "_B" + std::to_string(body), body, std::move(list)});
    }
    return groups;
}

SideList Expansion::surface_groups(const std::string& name) const {
    auto it = model_.surfaces.find(name);
    // A node-based surface has no faces and is refused just like an undefined one.
    if (it == model_.surfaces.end() || it->second.faces.empty()) {
        refuse(gc_, InputErrorCode::INVALID_INPUT, "*CONTACT INCLUSIONS", name,
               "*CONTACT INCLUSIONS 引用未定义或非单元型表面 " + name);
    }
    std::vector<Face> faces;
    for (const Face& f : it->second.faces) {
        // If every face is tied, the list ends up empty and this side yields no pairs.
        if (!tied_.count(f)) faces.push_back(f);
    }
    return group_faces(faces, name);
}

// Computed once per face. References into a std::map survive later insertions, so a result stays
// valid while further faces are looked up.
const FaceGeo& Expansion::face_geo(const Face& face) {
    auto cached = geo_cache_.find(face);
    if (cached != geo_cache_.end()) return cached->second;
    FaceGeo g;
    std::vector<Vec3> points;
    Vec3 element_mean{0.0, 0.0, 0.0};
    auto e_it = model_.elements.find(face.first);
    if (e_it != model_.elements.end()) {
        const Element& e = e_it->second;
        std::vector<std::int32_t> face_nodes;
        if (element_num_faces(e.type) > 0) {
            for (std::int32_t k : element_face_local_nodes(e.type, face.second)) {
                if (k >= 0 && k < static_cast<std::int32_t>(e.nodes.size())) {
                    face_nodes.push_back(e.nodes[k]);
                }
            }
        } else {
            // Without face definitions all the element's nodes form the face. Its centroid then
            // equals the element mean, which leaves no outward direction, so facing judges such a
            // face by its box alone.
            g.whole_element = true;
            face_nodes = e.nodes;
        }
        for (std::int32_t n : face_nodes) {
            auto p = model_.nodes.find(n);
            if (p != model_.nodes.end()) points.push_back(p->second);
        }
        int located = 0;
        for (std::int32_t n : e.nodes) {
            auto p = model_.nodes.find(n);
            if (p == model_.nodes.end()) continue;
            for (int k = 0; k < 3; ++k) element_mean[k] += p->second[k];
            ++located;
        }
        if (located > 0) {
            for (double& v : element_mean) v /= located;
        }
    }
    if (!points.empty()) {
        g.centroid = {0.0, 0.0, 0.0};
        for (const Vec3& p : points) {
            for (int k = 0; k < 3; ++k) {
                g.centroid[k] += p[k];
                g.box_min[k] = std::min(g.box_min[k], p[k]);
                g.box_max[k] = std::max(g.box_max[k], p[k]);
            }
        }
        for (double& v : g.centroid) v /= static_cast<double>(points.size());
        for (int k = 0; k < 3; ++k) g.size = std::max(g.size, g.box_max[k] - g.box_min[k]);

        // Points from the middle of the element to the face and so tells outside from inside.
        const Vec3 t{g.centroid[0] - element_mean[0], g.centroid[1] - element_mean[1],
                     g.centroid[2] - element_mean[2]};
        Vec3 n{0.0, 0.0, 0.0};
        const std::size_t k = points.size();
        if (k >= 3) {
            // Newell's sum: a vector along the normal, twice the face area long, which also copes
            // with slightly warped quads. For the unit square (0,0), (1,0), (1,1), (0,1) just the
            // edge from (1,1) to (0,1) contributes, (1 - 0) * (1 + 1) = 2 along +z.
            for (std::size_t i = 0; i < k; ++i) {
                const Vec3& a = points[i];
                const Vec3& b = points[(i + 1) % k];
                n[0] += (a[1] - b[1]) * (a[2] + b[2]);
                n[1] += (a[2] - b[2]) * (a[0] + b[0]);
                n[2] += (a[0] - b[0]) * (a[1] + b[1]);
            }
        } else if (k == 2) {
            // Two nodes span no area, so the normal is t without its part along the edge. For the
            // edge (0,0)-(1,0) of a unit square t is (0, -0.5), s is 0, and scaling gives (0, -1).
            const Vec3 edge{points[1][0] - points[0][0], points[1][1] - points[0][1],
                            points[1][2] - points[0][2]};
            const double ee = dot(edge, edge);
            n = t;
            if (ee > 0.0) {
                const double s = dot(t, edge) / ee;
                for (int i = 0; i < 3; ++i) n[i] -= s * edge[i];
            }
        }
        const double len = std::sqrt(dot(n, n));
        // A degenerate face keeps the zero vector; its dot product of 0 then fails the normal test
        // in facing.
        if (len > 0.0) {
            for (double& v : n) v /= len;
        }
        // The node order may run either way round. Flipping makes the normal point outward, which
        // is what lets facing expect opposed normals on two touching faces.
        if (dot(n, t) < 0.0) {
            for (double& v : n) v = -v;
        }
        g.normal = n;
    }
    return geo_cache_.emplace(face, g).first->second;
}

GroupGeo Expansion::group_geo(const Group& group) {
    GroupGeo out;
    double sum = 0.0;
    for (const Face& f : group.faces) {
        const FaceGeo& g = face_geo(f);
        for (int k = 0; k < 3; ++k) {
            out.box_min[k] = std::min(out.box_min[k], g.box_min[k]);
            out.box_max[k] = std::max(out.box_max[k], g.box_max[k]);
        }
        sum += g.size;
    }
    out.h = group.faces.empty() ? 0.0 : sum / static_cast<double>(group.faces.size());
    return out;
}

// Tests from cheap to costly: boxes within tol, opposed normals, then the centroid offset. The
// offset is measured against f's normal, so the two arguments are not interchangeable.
bool Expansion::facing(const FaceGeo& f, const FaceGeo& g, double tol) const {
    for (int k = 0; k < 3; ++k) {
        if (!(f.box_min[k] <= g.box_max[k] + tol && g.box_min[k] <= f.box_max[k] + tol)) {
            return false;
        }
    }
    if (f.whole_element || g.whole_element) return true;
    // -0.5 is the cosine of 120 degrees, so the outward normals must differ by at least that
    // angle; exactly opposed faces give -1.
    if (dot(f.normal, g.normal) > -0.5) return false;
    const Vec3 d{g.centroid[0] - f.centroid[0], g.centroid[1] - f.centroid[1],
                 g.centroid[2] - f.centroid[2]};
    // Splits the offset into a distance along f's normal and a sideways part. For two unit cubes
    // with a gap of 0.2 and a shift of 0.3, m is 0.2, within a tol of 1, and the sideways 0.3 is
    // within (1 + 1) / 2.
    const double m = dot(d, f.normal);
    if (std::fabs(m) > tol) return false;
    const Vec3 tangential{d[0] - m * f.normal[0], d[1] - m * f.normal[1], d[2] - m * f.normal[2]};
    return std::sqrt(dot(tangential, tangential)) <= (f.size + g.size) / 2.0;
}

void Expansion::write_surface(const std::string& name, const std::vector<Face>& faces) {
    SurfaceDef s;
    s.name = name;
    s.faces = faces;
    s.face_signs.assign(faces.size(), 1);
    // A surface already stored under this name is replaced.
    model_.surfaces[name] = std::move(s);
    if (debug_) {
        std::fprintf(stderr, "[GC] %s:", name.c_str());
        for (const Face& f : faces) std::fprintf(stderr, " %d/S%d", f.first, f.second);
        std::fprintf(stderr, "\n");
    }
}

void Expansion::run() {
    if (!gc_.enabled) return;
    if (!gc_.all_exterior && gc_.inclusions.empty()) {
        refuse(gc_, InputErrorCode::UNSUPPORTED_PARAMETER, "*CONTACT INCLUSIONS", "",
               "*CONTACT 通用接触须给出 *CONTACT INCLUSIONS");
    }
    if (!gc_.interaction.empty() && !model_.interactions.count(gc_.interaction)) {
        refuse(gc_, InputErrorCode::INVALID_INPUT, "*CONTACT PROPERTY ASSIGNMENT", "INTERACTION",
               "未定义的 *SURFACE INTERACTION " + gc_.interaction);
    }

    find_bodies();
    // Faces on either side of a tie are kept out of contact. A tie surface that does not exist is
    // passed over here, not refused.
    for (const TieDef& tie : model_.ties) {
        for (const std::string* name : {&tie.slave, &tie.master}) {
            auto it = model_.surfaces.find(*name);
            if (it == model_.surfaces.end()) continue;
            tied_.insert(it->second.faces.begin(), it->second.faces.end());
        }
    }

    std::vector<std::pair<SideList, SideList>> entries;
    if (gc_.all_exterior) {
        std::vector<std::int32_t> capable;
        for (const auto& [id, e] : model_.elements) {
            if (contact_capable(e)) capable.push_back(id);
        }
        std::set<Face> candidates;
        for (const Face& f : extract_free_faces_for_elements(model_, capable)) {
            if (!tied_.count(f)) candidates.insert(f);
        }
        SideList groups = group_faces(std::vector<Face>(candidates.begin(), candidates.end()), "EXT");
        // With the same groups on both sides, any two bodies come up twice, as (a, b) and (b, a);
        // the handled set below stops the second visit.
        entries.emplace_back(groups, groups);
    }
    for (const auto& [first, second] : gc_.inclusions) {
        SideList a = surface_groups(first);
        // An inclusion without a second name pairs the bodies of its one surface with each other.
        SideList b = second.empty() ? a : surface_groups(second);
        entries.emplace_back(std::move(a), std::move(b));
    }

    std::set<std::pair<std::string, std::string>> handled;
    std::int32_t pruned = 0;
    std::vector<ContactPairDef> pairs;
    for (const auto& [side_a, side_b] : entries) {
        for (const Group& g1 : side_a) {
            for (const Group& g2 : side_b) {
                if (g1.body == g2.body) continue;
                const GroupGeo b1 = group_geo(g1);
                const GroupGeo b2 = group_geo(g2);
                double extent = 0.0;
                for (int k = 0; k < 3; ++k) {
                    extent = std::max({extent, b1.box_max[k] - b1.box_min[k],
                                       b2.box_max[k] - b2.box_min[k]});
                }
                // Never narrower than the face tolerance used below, so pruning loses no pair that
                // the face test would keep. Two groups of extent 10 with mean face size 1 get a
                // margin of 1 + 2 = 3, against a tolerance of 1.
                const double margin = 0.1 * extent + 2.0 * std::max(b1.h, b2.h);
                bool far = false;
                for (int k = 0; k < 3; ++k) {
                    if (b1.box_min[k] > b2.box_max[k] + margin ||
                        b2.box_min[k] > b1.box_max[k] + margin) {
                        far = true;
                    }
                }
                if (far) {
                    ++pruned;
                    continue;
                }
                // The group with the coarser faces becomes the main side; at equal size the higher
                // body number does. The choice is the same whichever group comes first.
                const bool first_main = b1.h > b2.h || (b1.h == b2.h && g1.body > g2.body);
                const Group& x = first_main ? g1 : g2;
                const Group& y = first_main ? g2 : g1;
                // Ordering the names makes the key independent of the roles. minmax returns
                // references, which hold because x and y outlive the key.
                const auto key = std::minmax(x.name, y.name);
                if (!handled.emplace(key.first, key.second).second) continue;

                const double tol = std::max(b1.h, b2.h);
                std::vector<bool> x_kept(x.faces.size(), false);
                std::vector<Face> y_faces;
                for (const Face& fy : y.faces) {
                    const FaceGeo gy = face_geo(fy);
                    bool any = false;
                    for (std::size_t i = 0; i < x.faces.size(); ++i) {
                        // The loop runs on after a hit, because each face of x that meets this one
                        // must be flagged as well.
                        if (facing(gy, face_geo(x.faces[i]), tol)) {
                            any = true;
                            x_kept[i] = true;
                        }
                    }
                    if (any) y_faces.push_back(fy);
                }
                std::vector<Face> x_faces;
                for (std::size_t i = 0; i < x.faces.size(); ++i) {
                    if (x_kept[i]) x_faces.push_back(x.faces[i]);
                }
                // Nearby boxes are not enough: bodies without opposed faces within reach get
                // neither surfaces nor a pair.
                if (y_faces.empty() || x_faces.empty()) {
                    ++pruned;
                    continue;
                }
                // Each name ends with the body number of the other side, so one group can be cut
                // differently for each partner: bodies 0 and 1 give __GC_EXT_B0__S__1 and
                // __GC_EXT_B1__M__0 when body 1 is main.
                const std::string secondary = y.name + "__S__" + std::to_string(x.body);
                const std::string main = x.name + "__M__" + std::to_string(y.body);
                write_surface(secondary, y_faces);
                write_surface(main, x_faces);

                ContactPairDef pair;
                pair.slave = secondary;
                pair.master = main;
                pair.interaction = gc_.interaction;
                pair.type = "SURFACE TO SURFACE";
                pair.type_given = true;
                // Recorded as an explicitly given adjustment of zero.
                pair.adjust_given = true;
                pair.adjust = 0.0;
                pair.general_contact_pair = true;
                pairs.push_back(std::move(pair));
            }
        }
    }
    model_.contact_pairs.insert(model_.contact_pairs.end(), pairs.begin(), pairs.end());

    InputWarning w;
    w.keyword = "*CONTACT";
    w.source = gc_.source;
    w.line = gc_.line;
    w.message = "通用接触展开为 " + std::to_string(handled.size()) + " 个面-面接触对（连通体 " +
                std::to_string(bodies_) + "，远离剪枝 " + std::to_string(pruned) +
                "）；同体自接触未建模";
    model_.warnings.push_back(std::move(w));
}

}  // namespace

// Elements, nodes, surfaces, ties and interactions must be in the model beforehand. Each call
// starts from a fresh Expansion, so no body numbers or cached geometry carry over.
void expand_general_contact(Model& model, bool debug) { Expansion(model, debug).run(); }

}  // namespace quellarion
