/*
 * Runs a series of checks over the model's contact pairs and throws an InputError at the first
 * configuration it refuses; a model that passes is left unchanged. Three checks take one pair at a
 * time, together with its interaction where they need it. The last looks at the whole model: it
 * joins elements into bodies through shared nodes, collects which bodies are held and which are
 * loaded, and tests from the starting coordinates whether the paired surfaces already lie on each
 * other. It refuses a loaded body that only open contact would hold in x or y.
 */
#include "static/run/contact_configuration_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assembly/rigid_bodies.hpp"
#include "base/input_diagnostics.hpp"
#include "contact/laws/hard_constraints.hpp"
#include "contact/laws/pair_preparation.hpp"
#include "model/element_lookup.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {

namespace {

[[noreturn]] void throw_contact_pair_unsupported(const Model& model, const std::string& parameter,
                                                 const std::string& detail) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_PARAMETER;
    d.keyword = "*CONTACT PAIR";
    d.parameter = parameter;
    d.source = model.deck_path;
    d.line = 0;
    d.detail = detail;
    throw InputError(std::move(d));
}

using K = ElementKind;

bool is_shell_type(const Element& e) {
    return traits_of(e).is_one_of(K::S3, K::S4, K::S3R, K::S4R, K::S8R, K::S8R5, K::S9R5, K::SAX1, K::SAX2, K::STRI65,
                                  K::SAXA12, K::SAXA22);
}

// An element of a deformable type counts as rigid too once it belongs to a rigid body.
bool is_rigid_face_element(const Model& model, std::int32_t id, const Element& e) {
    return traits_of(e).is_one_of(K::R3D4, K::R3D3) || is_rigid_body_element(model, id);
}

// Not the exact opposite of is_rigid_face_element: an R2D2 outside a rigid body is neither
// deformable here nor a rigid face there.
bool deformable(const Model& model, std::int32_t id, const Element& e) {
    return !is_rigid_body_element(model, id) && !traits_of(e).is_one_of(K::R3D4, K::R3D3, K::R2D2);
}

// Null for an unknown name, which callers must test. The pointer refers into the model and lives
// no longer than it.
const SurfaceDef* surface(const Model& model, const std::string& name) {
    auto it = model.surfaces.find(name);
    return it == model.surfaces.end() ? nullptr : &it->second;
}

bool rigid_master(const Model& model, const SurfaceDef* s) {
    // Without this test an empty surface would pass the loop and count as rigid.
    if (!s || s->faces.empty()) return false;
    for (const auto& [id, face] : s->faces) {
        auto e = model.elements.find(id);
        if (e == model.elements.end() || !is_rigid_face_element(model, id, e->second)) return false;
    }
    return true;
}

// A shell face on either side refuses a finite-sliding pair. The one exemption is for S4 and S4R
// on the slave side, and it needs every condition of slave_ok: the same S4 slave with a friction
// of 0.1 is refused.
void finite_sliding_shells(const Model& model, const ContactPairDef& pair, const SurfaceInteractionDef* inter) {
    if (pair.small_sliding) return;
    const bool s2s = surface_to_surface_type(pair);
    // A pair whose interaction was not found counts as plain, without friction or cohesion.
    const bool plain = !inter || (inter->friction <= 0.0 && !inter->cohesive_given);
    const SurfaceDef* master = surface(model, pair.master);
    const bool slave_ok = s2s && plain && rigid_master(model, master);
    auto visit = [&](const std::string& name, bool is_slave) {
        const SurfaceDef* s = surface(model, name);
        if (!s) return;
        for (const auto& [id, face] : s->faces) {
            auto e = model.elements.find(id);
            if (e == model.elements.end() || !is_shell_type(e->second)) continue;
            const std::string& t = e->second.type;
            // The exemption never applies to the master: a rigid body meshed with S4 makes
            // rigid_master true, yet its faces are still refused when the master is visited.
            if (is_slave && traits_of(e->second).is_one_of(K::S4, K::S4R) && slave_ok) continue;
            throw_contact_pair_unsupported(model, "ELEMENT TYPE",
                                           "壳单元 " + t + " 的有限滑移接触面（面 " + name + "）尚未对标");
        }
    };
    visit(pair.slave, true);
    visit(pair.master, false);
}

void linear_overclosure(const Model& model, const ContactPairDef& pair, const SurfaceInteractionDef* inter) {
    if (!inter || inter->pressure_overclosure != "LINEAR") return;
    // Both flags gather over the deformable elements of the two surfaces together. Rigid faces are
    // skipped, so they neither spoil all_solid nor contribute a Poisson's ratio.
    bool all_solid = true;
    bool poisson = false;
    for (const std::string& name : {pair.slave, pair.master}) {
        const SurfaceDef* s = surface(model, name);
        if (!s || s->faces.empty()) return;
        bool any_deformable = false;
        for (const auto& [id, face] : s->faces) {
            auto e = model.elements.find(id);
            if (e == model.elements.end() || !deformable(model, id, e->second)) continue;
            any_deformable = true;
            all_solid = all_solid && is_solid(e->second.type);
            const Material* m = nullptr;
            // A failed material lookup leaves the flag as it was. The absolute value lets a
            // negative ratio count as non-zero.
            if (try_material_of_element(model, id, m) && m && std::abs(m->poisson_ratio) > 0.0) poisson = true;
        }
        // One side without deformable elements ends the check, since only contact between two
        // deformable bodies is restricted.
        if (!any_deformable) return;
    }
    if (!poisson) return;
    const bool s2s = surface_to_surface_type(pair);
    // With a ratio of 0.3 on solids, a surface-to-surface pair without cohesion passes here; the
    // same pair with another contact type is refused.
    if (all_solid && s2s && !inter->cohesive_given) return;
    throw_contact_pair_unsupported(model, "PRESSURE-OVERCLOSURE=LINEAR",
                                   "非三维实体面-面的两可变形体 LINEAR 压力-过盈接触且 ν>0 尚未对标");
}

// The exact rows of a plain HARD CPE4 pair hold the slave nodes closed at the
// start and no other: a node that closes later would pass through its master.
void open_exact_hard_slave(const Model& model, const ContactPairDef& pair) {
    const std::optional<std::int32_t> open = first_open_cpe4_hard_slave_node(model, pair);
    if (!open) return;
    throw_contact_pair_unsupported(
        model, "HARD",
        "精确硬接触对（从面 " + pair.slave + "，主面 " + pair.master + "）的从面节点 " + std::to_string(*open) +
            " 初始未闭合：精确约束只建在初始闭合的从面节点上，之后闭合的节点不受主面阻挡，结果错误；"
            "请在 *SURFACE BEHAVIOR 的数据行给出罚刚度，或用 ADJUST 使从面初始闭合");
}

// ---- plane bodies held in a direction by surface-to-surface contact alone

bool plane_continuum(const std::string& t) { return t.rfind("CPE", 0) == 0 || t.rfind("CPS", 0) == 0; }

// Bodies: elements joined through shared nodes; the body of a node by its
// smallest node id.
class Bodies {
public:
    // Joining each node to the element's first is enough, because membership carries over from one
    // join to the next. An element with a single node joins nothing.
    explicit Bodies(const Model& model) {
        for (const auto& [id, e] : model.elements)
            for (std::size_t k = 1; k < e.nodes.size(); ++k) join(e.nodes[0], e.nodes[k]);
    }
    // Climbs to the root, which is its own parent, then shortens the path. With 9 under 5 and 5
    // under 2, of(9) returns 2 and leaves both 9 and 5 directly under 2. A node that was never
    // joined is returned as its own body.
    std::int32_t of(std::int32_t n) {
        std::int32_t r = n;
        for (auto it = parent_.find(r); it != parent_.end() && it->second != r; it = parent_.find(r)) r = it->second;
        // Every node on the way points at the root from now on.
        for (auto it = parent_.find(n); it != parent_.end() && it->second != r; it = parent_.find(n)) {
            // The old parent must be read before it is overwritten, or the rest of the chain would
            // be lost.
            n = it->second;
            it->second = r;
        }
        return r;
    }

private:
    // The larger root goes under the smaller, which keeps the root the smallest id of the body.
    // After join(7, 3) and join(7, 1) node 3 hangs under 1, so of(7) gives 1.
    void join(std::int32_t a, std::int32_t b) {
        // try_emplace leaves a known node's parent alone; an assignment would cut the node off
        // from its body.
        parent_.try_emplace(a, a);
        parent_.try_emplace(b, b);
        const std::int32_t ra = of(a), rb = of(b);
        if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
    }
    std::map<std::int32_t, std::int32_t> parent_;
};

using P2 = std::array<double, 2>;

// A master face reduced to the straight line between its end nodes in the x-y plane, in starting
// coordinates. The normal has unit length, so a product with it is a distance.
struct Segment {
    P2 a, b, normal;  // normal away from the master element
};

// The first and last node of a face, when both exist.
std::optional<std::array<P2, 2>> face_ends(const Model& model, const Element& e, std::int32_t face) {
    const std::vector<std::int32_t> pos = element_face_local_nodes(e.type, face);
    if (pos.size() < 2) return std::nullopt;
    std::array<P2, 2> out{};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::int32_t local = k == 0 ? pos.front() : pos.back();
        if (local < 0 || static_cast<std::size_t>(local) >= e.nodes.size()) return std::nullopt;
        const auto x = model.nodes.find(e.nodes[static_cast<std::size_t>(local)]);
        if (x == model.nodes.end()) return std::nullopt;
        out[k] = {x->second[0], x->second[1]};
    }
    return out;
}

// Faces with an unknown element, missing end nodes or no length are dropped, so the result can be
// shorter than the surface.
std::vector<Segment> outward_segments(const Model& model, const SurfaceDef& surface) {
    std::vector<Segment> out;
    for (const auto& [eid, face] : surface.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end()) continue;
        const std::optional<std::array<P2, 2>> ends = face_ends(model, e->second, face);
        if (!ends) continue;
        Segment s{(*ends)[0], (*ends)[1], {0.0, 0.0}};
        const double len = std::hypot(s.b[0] - s.a[0], s.b[1] - s.a[1]);
        // A zero length would divide by zero here and again in touches; written as a negation, the
        // test drops a NaN as well.
        if (!(len > 0.0)) continue;
        P2 c{0.0, 0.0};
        double count = 0.0;
        for (const std::int32_t n : e->second.nodes) {
            const auto x = model.nodes.find(n);
            if (x == model.nodes.end()) continue;
            c[0] += x->second[0];
            c[1] += x->second[1];
            count += 1.0;
        }
        if (!(count > 0.0)) continue;
        c = {c[0] / count, c[1] / count};
        // The chord is turned by a right angle, then flipped if it points towards the mean of the
        // element's nodes. For a chord from (0,0) to (1,0) this gives (0,-1), kept when the
        // element's mean is (0.5,0.5) and flipped to (0,1) when it is (0.5,-0.5).
        s.normal = {(s.b[1] - s.a[1]) / len, -(s.b[0] - s.a[0]) / len};
        if ((0.5 * (s.a[0] + s.b[0]) - c[0]) * s.normal[0] + (0.5 * (s.a[1] + s.b[1]) - c[1]) * s.normal[1] < 0.0)
            s.normal = {-s.normal[0], -s.normal[1]};
        out.push_back(s);
    }
    return out;
}

// The node lies on a master segment or behind it (within half the segment's
// length), within tol.
bool touches(const std::vector<Segment>& master, const P2& x, double tol) {
    for (const Segment& s : master) {
        const P2 ab{s.b[0] - s.a[0], s.b[1] - s.a[1]};
        const double l2 = ab[0] * ab[0] + ab[1] * ab[1];
        // Position along the chord, 0 at a and 1 at b. The small slack keeps a node exactly at an
        // end from being lost to rounding.
        const double t = ((x[0] - s.a[0]) * ab[0] + (x[1] - s.a[1]) * ab[1]) / l2;
        if (t < -1e-9 || t > 1.0 + 1e-9) continue;
        const double g = (x[0] - s.a[0]) * s.normal[0] + (x[1] - s.a[1]) * s.normal[1];
        // g is positive outside the master. On a segment of length 2 a node passes from 1 behind
        // it up to tol in front; the lower bound keeps nodes far behind the face from counting as
        // contact.
        if (g <= tol && g >= -0.5 * std::sqrt(l2)) return true;
    }
    return false;
}

// Some slave face lies on its master (or overcloses it) along its whole
// length at the start: a surface-to-surface pair that only touches at
// points carries nothing in its first solve.
bool face_closed_at_start(const Model& model, const ContactPairDef& pair, double tol) {
    const auto slave = model.surfaces.find(pair.slave);
    const auto master = model.surfaces.find(pair.master);
    // An unknown surface is reported as closed, so it cannot lead to a refusal.
    if (slave == model.surfaces.end() || master == model.surfaces.end()) return true;
    const std::vector<Segment> segments = outward_segments(model, master->second);
    for (const auto& [eid, face] : slave->second.faces) {
        const auto e = model.elements.find(eid);
        if (e == model.elements.end()) continue;
        const std::vector<std::int32_t> pos = element_face_local_nodes(e->second.type, face);
        if (pos.size() < 2) continue;
        bool all = true;
        // Every node of the face must touch, mid-side nodes included, though each may do so on a
        // different segment. One corner on the master and the other above it is not closed.
        for (const std::int32_t k : pos) {
            const auto x = k >= 0 && static_cast<std::size_t>(k) < e->second.nodes.size()
                               ? model.nodes.find(e->second.nodes[static_cast<std::size_t>(k)])
                               : model.nodes.end();
            // A bad local number or a missing node arrives as end(); the order of the && stops it
            // from being dereferenced and makes the face count as open.
            all = all && x != model.nodes.end() && touches(segments, {x->second[0], x->second[1]}, tol);
        }
        if (all) return true;
    }
    return false;
}

// A loaded plane body that nothing holds in x or y but surface-to-surface
// pairs open at the start has no stiffness against that motion in the first
// solve: the solve would move it arbitrarily far, through its master.
void open_pair_holding_a_free_body(const Model& model) {
    // Each of these could support a body in a way not modelled below, so their presence ends the
    // check for the whole model.
    if (!model.ties.empty() || !model.couplings.empty() || !model.equations.empty() || !model.springs.empty() ||
        !model.rigid_bodies.empty() || !model.embeds.empty() || !model.fasteners.empty() ||
        !model.transforms.empty() || !model.connector_sections.empty() || !model.pretensions.empty())
        return;
    for (const auto& [id, e] : model.elements)
        if (!plane_continuum(e.type)) return;
    // A single pair outside the plain surface-to-surface case switches the check off for all
    // pairs.
    for (const ContactPairDef& pair : model.contact_pairs)
        if (pair.small_sliding || !surface_to_surface_type(pair) || pair.adjust_given ||
            pair.interference_given || pair.clearance_given)
            return;
    Bodies bodies(model);
    // The first face stands for the whole surface. No result means the surface is skipped by both
    // loops below.
    const auto body_of_surface = [&](const std::string& name) -> std::optional<std::int32_t> {
        const auto s = model.surfaces.find(name);
        if (s == model.surfaces.end() || s->second.faces.empty()) return std::nullopt;
        const auto e = model.elements.find(s->second.faces.front().first);
        if (e == model.elements.end() || e->second.nodes.empty()) return std::nullopt;
        return bodies.of(e->second.nodes.front());
    };
    // Per body, whether x (index 0) and y (index 1) are held. One held node is enough; rotation in
    // the plane is not looked at.
    std::map<std::int32_t, std::array<bool, 2>> held;
    const auto hold = [&](const std::map<NodeDofKey, double>& values) {
        for (const auto& [key, v] : values)
            if (key.second == 1 || key.second == 2) held[bodies.of(key.first)][static_cast<std::size_t>(key.second - 1)] = true;
    };
    hold(model.base_boundary_values);
    hold(model.boundary_values);
    std::set<std::int32_t> loaded;
    const auto load_nodes = [&](const std::map<NodeDofKey, double>& values) {
        for (const auto& [key, v] : values)
            if (v != 0.0) loaded.insert(bodies.of(key.first));
    };
    const auto load_faces = [&](const std::vector<FacePressure>& pressures) {
        for (const FacePressure& p : pressures) {
            const auto e = model.elements.find(p.element);
            if (p.magnitude != 0.0 && e != model.elements.end() && !e->second.nodes.empty())
                loaded.insert(bodies.of(e->second.nodes.front()));
        }
    };
    load_nodes(model.cload_values);
    load_faces(model.face_pressures);
    // Supports and loads are pooled over all steps: a support given only in step 2 also counts for
    // step 1.
    for (const StepDef& step : model.steps) {
        hold(step.boundary_values);
        for (const auto& [key, b] : step.boundaries)
            if (key.second == 1 || key.second == 2) held[bodies.of(key.first)][static_cast<std::size_t>(key.second - 1)] = true;
        load_nodes(step.cload_values);
        load_faces(step.face_pressures);
    }
    // The tolerance follows the model's size, 1e-7 for a typical length of 10, with a floor that
    // keeps it positive.
    const double tol = 1e-8 * std::max(1e-6, typical_length(model));
    std::map<std::int32_t, bool> closed;
    // One closed pair clears both of its bodies. This pass must finish before the next starts,
    // since a later pair may close a body seen earlier.
    for (const ContactPairDef& pair : model.contact_pairs) {
        const bool c = face_closed_at_start(model, pair, tol);
        for (const auto& name : {pair.slave, pair.master})
            if (const auto b = body_of_surface(name)) closed[*b] = closed[*b] || c;
    }
    for (const ContactPairDef& pair : model.contact_pairs) {
        for (const auto& name : {pair.slave, pair.master}) {
            const auto b = body_of_surface(name);
            // Body forces are not traced to bodies; when the model has some, every body counts as
            // loaded.
            if (!b || closed[*b] || (!loaded.count(*b) && model.body_forces.empty())) continue;
            // A body without supports has no entry yet, and the lookup creates one with both
            // directions free.
            const std::array<bool, 2> h = held[*b];
            if (h[0] && h[1]) continue;
            throw_contact_pair_unsupported(
                model, "SURFACE TO SURFACE",
                "面-面接触对（从面 " + pair.slave + "，主面 " + pair.master + "）初始只在点上接触或未接触，而面 " + name +
                    " 所在的受载物体在 " + (h[0] ? "y" : "x") +
                    " 方向只靠该接触支承：第一次求解时接触不传力，该物体的刚体位移不定；请让接触面初始贴合（ADJUST 或过盈），"
                    "以位移加载，或改用 NODE TO SURFACE 接触对");
        }
    }
}

}  // namespace

// The pair checks run in the order of the model's pairs, and the body check only once they have
// all passed. An unknown interaction is handed on as null, which the shell check takes as plain
// and the overclosure check as nothing to do.
void reject_unvalidated_contact(const Model& model) {
    for (const ContactPairDef& pair : model.contact_pairs) {
        auto it = model.interactions.find(pair.interaction);
        const SurfaceInteractionDef* inter = it == model.interactions.end() ? nullptr : &it->second;
        finite_sliding_shells(model, pair, inter);
        linear_overclosure(model, pair, inter);
        open_exact_hard_slave(model, pair);
    }
    open_pair_holding_a_free_body(model);
}

}  // namespace quellarion
