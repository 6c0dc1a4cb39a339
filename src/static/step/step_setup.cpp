/*
 * Prepares a step for solving: it merges the step's conditions into the records the run carries,
 * takes the targets at the step's end from them, builds a working model of the active elements and
 * assembles the load vectors. seed_run_step_state sets the carried records at the start, and
 * setup_step then advances them, so steps have to be set up in order. Order matters inside
 * setup_step as well: the merges look things up in the run model before its large containers may
 * be lent to the working model, and the supports are settled before the targets are collected.
 */
#include "static/step/step_setup.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "assembly/inertia_relief.hpp"
#include "assembly/initial_stress_load.hpp"
#include "assembly/load_vector.hpp"
#include "assembly/thermal_load.hpp"
#include "assembly/node_transforms.hpp"
#include "assembly/tie_boundary_overconstraint.hpp"
#include "base/input_diagnostics.hpp"
#include "fields/temperature.hpp"
#include "model/amplitudes.hpp"
#include "model/model_queries.hpp"
#include "static/state/step_interference.hpp"
#include "static/step/step_loads_at_fraction.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// Turns a constant rate, starting from rest, into the displacement at the step's end: with T = 4 a
// velocity of 3 gives 12 and an acceleration of 3 gives 24. Any other type is taken as a
// displacement already.
double type_factor(const std::string& type, double T) {
    if (type == "VELOCITY") return T;
    if (type == "ACCELERATION") return 0.5 * T * T;
    return 1.0;
}

// Amplitude factor at the step's end (step time or total time as the amplitude says).
double end_factor(const Model& model, const std::string& amplitude, double T, double step_start) {
    return amplitude_factor(model, amplitude, T, step_start);
}

// Returns a copy, so the unscaled definition stays available for evaluating the amplitude at other
// times.
BodyForce scaled_body(const BodyForce& b, double f) {
    BodyForce out = b;
    for (double& v : out.direction) v *= f;
    // Centrifugal and rotary loads keep their size in these two.
    out.magnitude *= f;
    out.rotary_magnitude *= f;
    return out;
}

FacePressure scaled_pressure(const FacePressure& p, double f) {
    FacePressure out = p;
    out.magnitude *= f;
    return out;
}

// Held value of a FIXED condition, in the node's solution axes.
double held_value(const RunState& run, const NodeDofKey& key, const NodeTransforms& transforms) {
    // After the first step, a translation is held where the last frame left it. Other DOFs, and
    // nodes the frame lacks, fall back to the end value of the active boundary. NaN tells the
    // caller that neither source has a value.
    if (run.step_index > 0 && !run.frames.empty() && key.second >= 1 && key.second <= 3) {
        const auto& last = run.frames.back().nodal_u;
        auto it = last.find(key.first);
        if (it != last.end()) {
            // Frames hold global components, but a transformed node is held in its
            // own axes: take the value the solve left in the run's vector.
            if (transforms.count(key.first)) {
                const int g = gdof(run.dof_map, key.first, key.second);
                if (g >= 0 && static_cast<std::size_t>(g) < run.u.size()) {
                    return run.u[static_cast<std::size_t>(g)];
                }
            }
            return it->second[static_cast<std::size_t>(key.second - 1)];
        }
    }
    auto it = run.active_boundary.find(key);
    if (it != run.active_boundary.end()) return it->second.end_value;
    return std::numeric_limits<double>::quiet_NaN();
}

void merge_boundaries(RunState& run, const StepDef& step, const NodeTransforms& transforms) {
    const double T = step.time_period;
    const double t0 = run.step_start_time;
    if (step.boundary_op_new) {
        run.active_boundary.clear();
        // Clearing also removes the conditions on DOFs 2 and 3 of the pretension nodes, so they
        // are put back as default records. This comes before the step's own boundaries, which can
        // still overwrite them.
        for (const PretensionDef& p : run.model.pretensions) {
            if (p.node == 0) continue;
            for (int d : {2, 3}) run.active_boundary[{p.node, d}] = ActiveBoundary{};
        }
    }
    for (const auto& [key, def] : step.boundaries) {
        ActiveBoundary rec;
        rec.type = def.type;
        rec.amplitude = def.amplitude;
        rec.fixed = def.fixed;
        rec.value = def.value;
        if (def.fixed) {
            const double held = held_value(run, key, transforms);
            // Without a held value, the one given in the step stands.
            if (!std::isnan(held)) rec.value = held;
        }
        // value stays unscaled for later evaluation, and end_value has both factors in it: a
        // velocity of 2 with an end amplitude of 0.5 over T = 5 gives 2 * 0.5 * 5 = 5.
        rec.end_value = rec.value * end_factor(run.model, def.amplitude, T, t0) * type_factor(def.type, T);
        run.active_boundary[key] = rec;
    }
    for (auto& [key, rec] : run.active_boundary) {
        // A carried record changes only if its amplitude runs on total time, because that curve
        // moves on with the run. The rest keep the end value they reached, and records the step
        // names were computed just above.
        if (step.boundaries.count(key) || !amplitude_uses_total_time(run.model, rec.amplitude)) continue;
        rec.end_value = rec.value * type_factor(rec.type, T) *
                        amplitude_value_at(run.model, rec.amplitude, t0 + T);
    }
}

void merge_cloads(RunState& run, const StepDef& step) {
    const double T = step.time_period;
    const double t0 = run.step_start_time;
    // Clearing the active loads does not make them vanish at once: previous_targets still holds
    // their end values, and the routines that build loads at a fraction ramp them down from there.
    if (step.cload_op_new) run.active_cload.clear();
    for (const auto& [key, def] : step.cloads) {
        ActiveCload rec;
        rec.value = def.value;
        rec.amplitude = def.amplitude;
        rec.end_value = def.value * end_factor(run.model, def.amplitude, T, t0);
        run.active_cload[key] = rec;
    }
    for (auto& [key, rec] : run.active_cload) {
        if (step.cloads.count(key) || !amplitude_uses_total_time(run.model, rec.amplitude)) continue;
        rec.end_value = rec.value * amplitude_value_at(run.model, rec.amplitude, t0 + T);
    }
}

// Distributed loads of a step replace the carried load of the same kind and
// target; carried loads on a total-time amplitude move on to the step's end.
template <class Active, class Def, class Same, class Scale>
void merge_distributed(const Model& model, std::vector<Active>& active, const std::vector<Def>& defs,
                       bool op_new, double T, double t0, Same same, Scale scale) {
    if (op_new) active.clear();
    const std::size_t carried = active.size();
    // The first `carried` entries come from earlier steps, and the flags mark those this step
    // overwrites. Records appended later lie beyond that range and already have their end load, so
    // the last loop must not touch either.
    std::vector<bool> written(carried, false);
    for (const Def& d : defs) {
        Active rec{d, scale(d, end_factor(model, d.amplitude, T, t0))};
        // The search also covers records appended by this loop, so if the step defines the same
        // kind and target twice, the last definition wins.
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const Active& r) { return same(d, r.definition); });
        if (it != active.end()) {
            const auto pos = static_cast<std::size_t>(it - active.begin());
            if (pos < carried) written[pos] = true;
            *it = rec;
        } else {
            active.push_back(rec);
        }
    }
    for (std::size_t i = 0; i < carried; ++i) {
        Active& rec = active[i];
        if (written[i] || !amplitude_uses_total_time(model, rec.definition.amplitude)) continue;
        // Scales the reference definition and not the last end load, otherwise the amplitude
        // factors would multiply up from step to step.
        rec.end_load = scale(rec.definition, amplitude_value_at(model, rec.definition.amplitude, t0 + T));
    }
}

void merge_body_and_pressure(RunState& run, const StepDef& step) {
    const double T = step.time_period;
    const double t0 = run.step_start_time;
    merge_distributed(run.model, run.active_body_forces, step.body_forces, step.dload_op_new, T, t0,
                      same_body_kind, scaled_body);
    merge_distributed(
        run.model, run.active_face_pressures, step.face_pressures, step.dsload_op_new, T, t0,
        same_face_kind, scaled_pressure);
}

void merge_temperatures(RunState& run, const StepDef& step) {
    const double T = step.time_period;
    const double t0 = run.step_start_time;
    if (step.temperature_op_new) run.active_temp.clear();
    for (const auto& [node, def] : step.temperatures) {
        ActiveTemp rec;
        rec.value = def.value;
        rec.amplitude = def.amplitude;
        rec.end_value = def.value * end_factor(run.model, def.amplitude, T, t0);
        run.active_temp[node] = rec;
    }
    for (const auto& [node, v] : step.temperature_values) {
        // A definition for the same node takes precedence over a plain value. A plain value has no
        // amplitude, so its reference and end value are equal.
        if (step.temperatures.count(node)) continue;
        run.active_temp[node] = ActiveTemp{v, "", v};
    }
    for (auto& [node, rec] : run.active_temp) {
        if (step.temperatures.count(node) || step.temperature_values.count(node)) continue;
        if (!amplitude_uses_total_time(run.model, rec.amplitude)) continue;
        rec.end_value = rec.value * amplitude_value_at(run.model, rec.amplitude, t0 + T);
    }
}

// Displacement of a node's DOF in the last frame, 0 without one.
double last_frame_value(const RunState& run, std::int32_t node, int dof) {
    if (run.frames.empty() || dof < 1 || dof > 3) return 0.0;
    const auto& last = run.frames.back().nodal_u;
    auto it = last.find(node);
    return it == last.end() ? 0.0 : it->second[static_cast<std::size_t>(dof - 1)];
}

// A free-floating model under inertia relief is held statically determinate
// (3-2-1) for the solve; the rigid motion this leaves is taken out of the output.
void add_temporary_supports(RunState& run) {
    const Model& model = run.model;
    // Collects the nodes that elements use and the DOF map knows, since a support elsewhere would
    // hold nothing. The set is in ascending order and the searches below replace their best only
    // on a strict gain, so ties go to the lowest id and the choice is repeatable.
    std::set<std::int32_t> ids;
    for (const auto& [id, e] : model.elements) {
        for (std::int32_t n : e.nodes) {
            if (model.nodes.count(n) && run.dof_map.node_index.count(n)) ids.insert(n);
        }
    }
    // The 3-2-1 scheme needs three different nodes; with fewer, no support is added.
    if (ids.size() < 3) return;
    using P = std::array<double, 3>;
    auto sub = [](const P& a, const P& b) { return P{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    auto norm2 = [](const P& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; };
    auto cross = [](const P& a, const P& b) {
        return P{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto largest_axis = [](const P& v) {
        int k = 0;
        for (int c = 1; c < 3; ++c) {
            if (std::abs(v[static_cast<std::size_t>(c)]) > std::abs(v[static_cast<std::size_t>(k)])) k = c;
        }
        return k;
    };
    P mean{0.0, 0.0, 0.0};
    for (std::int32_t n : ids) {
        for (std::size_t c = 0; c < 3; ++c) mean[c] += model.nodes.at(n)[c];
    }
    for (double& v : mean) v /= static_cast<double>(ids.size());
    auto farthest = [&](const P& from) {
        std::int32_t best = *ids.begin();
        double d = -1.0;
        for (std::int32_t n : ids) {
            const double v = norm2(sub(model.nodes.at(n), from));
            if (v > d) d = v, best = n;
        }
        return best;
    };
    // The first node is the one farthest from the mean position and the second the one farthest
    // from the first. A long line between them keeps the rotations well restrained, where two
    // close nodes would react to small errors.
    const std::int32_t a = farthest(mean);
    const P& xa = model.nodes.at(a);
    const std::int32_t b = farthest(xa);
    const P ab = sub(model.nodes.at(b), xa);
    std::int32_t c = *ids.begin();
    double best = -1.0;
    for (std::int32_t n : ids) {
        // The length of this cross product is the distance from the line a-b times the length of
        // ab, which is the same for every candidate, so the largest value marks the node farthest
        // off the line. Zero throughout means that all nodes lie on one line.
        const double v = norm2(cross(sub(model.nodes.at(n), xa), ab));
        if (v > best) best = v, c = n;
    }
    // Node a takes all three translations. Node b is left free along the largest component of ab
    // and held in the other two directions, which stops the rotations across the line: for ab =
    // (5, 1, 0) it is held in 2 and 3.
    std::vector<NodeDofKey> pins = {{a, 1}, {a, 2}, {a, 3}};
    const int along = largest_axis(ab);
    for (int d = 1; d <= 3; ++d) {
        if (d != along + 1) pins.push_back({b, d});
    }
    // One rotation is left, about the line a-b. Node c stops it through the largest component of
    // the normal to the plane of the three nodes. If all nodes are in line there is no such
    // normal, and this pin is left out.
    if (c != a && c != b && best > 0.0) {
        pins.push_back({c, largest_axis(cross(sub(model.nodes.at(c), xa), ab)) + 1});
    }
    for (const NodeDofKey& key : pins) {
        ActiveBoundary rec;
        rec.type = "DISPLACEMENT";
        // The pins hold the displacement already reached; at zero they would drag a model that
        // moved in an earlier step back to its start.
        rec.value = rec.end_value = last_frame_value(run, key.first, key.second);
        run.active_boundary[key] = rec;
        run.inertia_relief_pins.push_back(key);
    }
    run.log(1, "[惯性释放] 无支承：3-2-1 临时静定支承 节点 " + std::to_string(a) + "/" + std::to_string(b) +
                   "/" + std::to_string(c) + "，输出时去除刚体运动");
}

void update_inertia_relief_supports(RunState& run, const StepDef& step) {
    // Any other value means that the step says nothing about inertia relief, and the state carried
    // from earlier steps stays.
    if (step.inertia_relief == 0 || step.inertia_relief == 1) run.inertia_relief_active = step.inertia_relief == 1;
    // The last step's pins have to go first: left in place they would make active_boundary
    // non-empty and prevent new ones below. A pin whose DOF the step prescribes itself is now a
    // real boundary and is kept.
    for (const NodeDofKey& key : run.inertia_relief_pins) {
        if (!step.boundaries.count(key)) run.active_boundary.erase(key);
    }
    run.inertia_relief_pins.clear();
    // A single remaining boundary is enough to leave the temporary supports out, even if it does
    // not restrain every rigid motion.
    if (run.inertia_relief_active && run.active_boundary.empty() && run.dof_map.dofs_per_node >= 3) {
        add_temporary_supports(run);
    }
}

// The translations of the last frame, so that a later step keeps the rigid
// position reached before it.
std::vector<double> inertia_relief_reference(const RunState& run) {
    // DOFs the last frame has no translation for stay zero, and with no frame the whole reference
    // is zero.
    std::vector<double> ref(static_cast<std::size_t>(run.dof_map.ndof > 0 ? run.dof_map.ndof : 0), 0.0);
    if (run.frames.empty()) return ref;
    for (const auto& [node, u] : run.frames.back().nodal_u) {
        for (int d = 1; d <= 3; ++d) {
            const int g = gdof(run.dof_map, node, d);
            if (g >= 0) ref[static_cast<std::size_t>(g)] = u[static_cast<std::size_t>(d - 1)];
        }
    }
    return ref;
}

void apply_friction_changes(RunState& run, const StepDef& step) {
    // The reset comes before the changes, so a step with both applies its changes to the model's
    // original values. Without a reset they build on those of earlier steps.
    if (step.friction_reset) run.interactions = run.model.interactions;
    for (const auto& [name, change] : step.friction_changes) {
        auto it = run.interactions.find(name);
        if (it == run.interactions.end()) {
            throw std::runtime_error("*CHANGE FRICTION: unknown INTERACTION " + name);
        }
        if (change.friction_given) it->second.friction = change.friction;
        // A tolerance or elastic slip that is not positive counts as not given and leaves the
        // current value. Friction has its own flag, so zero friction can be set.
        if (change.slip_tolerance > 0.0) it->second.slip_tolerance = change.slip_tolerance;
        if (change.elastic_slip > 0.0) it->second.elastic_slip = change.elastic_slip;
    }
}

// What setup_step overwrites in the working model whatever the run model holds.
void swap_step_written_members(Model& a, Model& b) noexcept {
    a.boundary_values.swap(b.boundary_values);
    a.cload_values.swap(b.cload_values);
    a.body_forces.swap(b.body_forces);
    a.face_pressures.swap(b.face_pressures);
    a.temperatures.swap(b.temperatures);
    a.previous_temperatures.swap(b.previous_temperatures);
    a.interactions.swap(b.interactions);
    a.increment_end_times.swap(b.increment_end_times);
}

}  // namespace

// The swap exchanges whole containers without copying their contents, so it stays cheap for a
// large model, and references to entries remain valid although they now belong to the other model.
// A second call with the same two models restores both, which is how a loan is returned.
void swap_shared_model_containers(Model& a, Model& b) noexcept {
    a.nodes.swap(b.nodes);
    a.elements.swap(b.elements);
    a.nsets.swap(b.nsets);
    a.elsets.swap(b.elsets);
    a.surfaces.swap(b.surfaces);
    a.element_values.swap(b.element_values);
    a.initial_stresses.swap(b.initial_stresses);
    a.initial_temperatures.swap(b.initial_temperatures);
    a.steps.swap(b.steps);
    // Caches keyed by a model's address must not answer for contents that moved.
    a.generation.renew();
    b.generation.renew();
}

// One loan can be open at a time, so an earlier one is returned first. While it lasts, the owner
// holds whatever the borrower had in these containers. Both addresses are kept, so neither model
// may be moved or destroyed before give_back.
void SharedModelContainers::lend(Model& owner, Model& borrower) noexcept {
    give_back();
    swap_shared_model_containers(owner, borrower);
    owner_ = &owner;
    borrower_ = &borrower;
}

// Without an open loan this does nothing, so repeated calls are harmless; a second swap would undo
// the return.
void SharedModelContainers::give_back() noexcept {
    if (!owner_) return;
    swap_shared_model_containers(*owner_, *borrower_);
    owner_ = nullptr;
    borrower_ = nullptr;
}

// Replaces the first three components of each transformed node by their values in the node's own
// axes. The change is made in place, so a vector must pass through here just once after its
// assembly in global axes.
void rotate_into_node_axes(std::vector<double>& f, const NodeTransforms& transforms, const DofMap& map) {
    if (transforms.empty()) return;
    const int dpn = map.dofs_per_node;
    for (const auto& [node, T] : transforms) {
        auto it = map.node_index.find(node);
        if (it == map.node_index.end() || dpn < 3) continue;
        const std::size_t o = static_cast<std::size_t>(it->second) * static_cast<std::size_t>(dpn);
        // A node whose three components do not all fit in the vector is passed over.
        if (o + 2 >= f.size()) continue;
        const auto v = global_to_local_node_vector(transforms, node, {f[o], f[o + 1], f[o + 2]});
        for (std::size_t k = 0; k < 3; ++k) f[o + k] = v[k];
    }
}


// An exact upper-case match goes first. Otherwise the first set that ends in a point and the name
// is taken: "TOP" finds "PART-1.TOP", but not "DESKTOP". The result points into the model's own
// map and is null when nothing matches.
const std::vector<std::int32_t>* find_elset_by_name(const Model& model, const std::string& name) {
    const std::string key = ascii_upper(name);
    auto it = model.elsets.find(key);
    if (it != model.elsets.end()) return &it->second;
    const std::string suffix = "." + key;
    for (const auto& [k, ids] : model.elsets) {
        // An instance-qualified name: something before the point.
        if (k.size() > suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return &ids;
        }
    }
    return nullptr;
}

// The run's model and DOF map must be complete before this call, since the displacement vector
// takes its size from the map and all elements of the model start out active.
void seed_run_step_state(RunState& run) {
    run.active_boundary.clear();
    for (const auto& [key, v] : run.model.base_boundary_values) {
        ActiveBoundary rec;
        rec.value = rec.end_value = v;
        run.active_boundary[key] = rec;
    }
    run.active_temp.clear();
    for (const auto& [node, v] : run.model.initial_temperatures) run.active_temp[node] = ActiveTemp{v, "", v};
    run.active_cload.clear();
    run.active_body_forces.clear();
    run.active_face_pressures.clear();
    run.active_elements.clear();
    for (const auto& [id, e] : run.model.elements) run.active_elements.emplace_hint(run.active_elements.end(), id);
    run.interactions = run.model.interactions;
    run.inertia_relief_active = false;
    run.inertia_relief_pins.clear();
    run.previous_targets = StepTargets{};
    run.u.assign(static_cast<std::size_t>(run.dof_map.ndof), 0.0);
    run.plastic_state = PlasticState{};
    run.step_start_time = 0.0;
    run.step_index = 0;
}

// Expects `working` to hold only the active elements already, while run_model still has them all.
// Nodes left without an element are fixed at zero, pretension sections and equations that lost
// their nodes are dropped, and the constraints are rebuilt from the rest. The targets are edited
// in place, so this must come before they are copied into the working model.
void reduce_step_for_removed_elements(const KernelContext& kernels, const Model& run_model, Model& working,
                                      const std::set<std::int32_t>& active_elements,
                                      StepTargets& targets, const DofMap& dof_map,
                                      AffineConstraints& step_constraints) {
    std::unordered_set<std::int32_t> used;
    for (const auto& [id, e] : working.elements) used.insert(e.nodes.begin(), e.nodes.end());
    // Holds the nodes of the pretension sections that remain. Such a node may belong to no
    // element, and without this set it would be fixed below like an unused one.
    std::unordered_set<std::int32_t> anchored;

    auto find_surface = [&](const std::string& name) -> const SurfaceDef* {
        auto it = run_model.surfaces.find(name);
        if (it != run_model.surfaces.end()) return &it->second;
        it = run_model.surfaces.find(ascii_upper(name));
        if (it != run_model.surfaces.end()) return &it->second;
        const std::string want = ascii_upper(name);
        // As a last resort, case and everything up to the first point are ignored, so "TOP" also
        // finds "Part-1.Top".
        for (const auto& [k, s] : run_model.surfaces) {
            const std::string uk = ascii_upper(k);
            const auto dot = uk.find('.');
            if (uk == want || (dot != std::string::npos && uk.substr(dot + 1) == want)) return &s;
        }
        return nullptr;
    };
    auto fix_node = [&](std::int32_t node) {
        // A DOF with no element behind it has no stiffness and would make the system singular, so
        // it is prescribed as zero. Its concentrated load is removed along with it.
        for (int d = 1; d <= 6; ++d) {
            targets.cloads.erase({node, d});
            targets.prescribed[{node, d}] = 0.0;
        }
    };

    for (const PretensionDef& p : run_model.pretensions) {
        bool retained = false;
        // A section given by an element stays while that element is active. One given by a surface
        // stays as long as one element of the surface is active, and a surface that is not found
        // counts as gone.
        if (p.element != 0) {
            retained = active_elements.count(p.element) != 0;
        } else if (const SurfaceDef* s = find_surface(p.surface)) {
            for (const auto& [eid, face] : s->faces) {
                if (active_elements.count(eid)) {
                    retained = true;
                    break;
                }
            }
        }
        if (retained) {
            anchored.insert(p.node);
        } else if (p.node != 0) {
            fix_node(p.node);
        }
    }
    for (const auto& [id, xyz] : run_model.nodes) {
        if (!used.count(id) && !anchored.count(id)) fix_node(id);
    }
    std::vector<PretensionDef> kept_sections;
    for (const PretensionDef& p : run_model.pretensions) {
        if (anchored.count(p.node)) kept_sections.push_back(p);
    }
    working.pretensions = kept_sections;
    std::vector<EquationDef> kept_equations;
    for (const EquationDef& eq : working.equations) {
        // One term on a node out of use is enough to drop the whole equation; if it were kept, it
        // would tie the other nodes to a DOF fixed at zero.
        const bool all = std::all_of(eq.terms.begin(), eq.terms.end(), [&](const EquationTerm& t) {
            return used.count(t.node) || anchored.count(t.node);
        });
        if (all) kept_equations.push_back(eq);
    }
    working.equations = kept_equations;
    // Starts empty, because the constraints of the full model still contain the equations just
    // dropped. They are closed after all of them have been added.
    step_constraints = AffineConstraints{};
    populate_affine_constraints(kernels, step_constraints, working, dof_map, nullptr);
    step_constraints.close();
}

void setup_step(RunState& run, int index, StepContext& ctx) {
    // This reference and ctx.step stay valid when the steps are swapped into another model below,
    // because a container swap does not move its elements.
    const StepDef& step = run.model.steps[static_cast<std::size_t>(index)];
    ctx.step = &step;
    ctx.index = index;
    ctx.start_clock = std::chrono::steady_clock::now();
    // Nothing a previous step set for the kernels (a viscous increment's rate)
    // reaches this one: each step starts from the defaults.
    run.step_kernel_state = StepKernelState{};
    const int nsteps = static_cast<int>(run.model.steps.size());
    run.log(1, "[求解] 步 " + std::to_string(index + 1) + "/" + std::to_string(nsteps) + " " +
                   step.name + " | " + step.procedure + " | NLGEOM=" + (step.nlgeom ? "YES" : "NO") +
                   " | 步时长 " + format_fixed6(step.time_period) + " | 起始总时刻 " +
                   format_fixed6(run.step_start_time));

    // Before the step's model borrows the run model's containers.
    ctx.node_transforms = build_node_transforms(run.model);
    merge_boundaries(run, step, ctx.node_transforms);
    merge_cloads(run, step);
    merge_body_and_pressure(run, step);
    // The active temperatures still hold the end values of the previous step here, and these are
    // this step's start values. After the merge below they would be lost.
    ctx.start_temperatures.clear();
    // The run's maps ascend, so every insertion below goes at the end.
    for (const auto& [node, rec] : run.active_temp)
        ctx.start_temperatures.emplace_hint(ctx.start_temperatures.end(), node, rec.end_value);
    merge_temperatures(run, step);

    // Comes after the merges, since temporary supports depend on no boundary being active, and
    // before the targets, which must include them.
    update_inertia_relief_supports(run, step);

    ctx.targets = StepTargets{};
    StepTargets& tg = ctx.targets;
    for (const auto& [key, rec] : run.active_boundary)
        tg.prescribed.emplace_hint(tg.prescribed.end(), key, rec.end_value);
    for (const auto& [key, rec] : run.active_cload) tg.cloads.emplace_hint(tg.cloads.end(), key, rec.end_value);
    for (const auto& rec : run.active_body_forces) ctx.targets.body_forces.push_back(rec.end_load);
    for (const auto& rec : run.active_face_pressures) ctx.targets.face_pressures.push_back(rec.end_load);
    for (const auto& [node, rec] : run.active_temp)
        tg.temperatures.emplace_hint(tg.temperatures.end(), node, rec.end_value);
    ctx.temperatures_unchanged = ctx.targets.temperatures == ctx.start_temperatures;

    // Removal runs before addition, so an element named in both ends up active. A set name that is
    // not found is passed over.
    for (const std::string& name : step.removed_elsets) {
        if (const auto* ids = find_elset_by_name(run.model, name)) {
            for (std::int32_t id : *ids) run.active_elements.erase(id);
        }
    }
    for (const std::string& name : step.added_elsets) {
        if (const auto* ids = find_elset_by_name(run.model, name)) {
            for (std::int32_t id : *ids) {
                if (run.model.elements.count(id)) run.active_elements.insert(id);
            }
        }
    }

    // The working model is the run's model with only the active elements. With
    // all of them active it borrows the large containers instead of copying
    // them, and leaves out of its copy the members it sets below.
    const bool all_active = run.active_elements.size() == run.model.elements.size();
    {
        // While the model is copied, left_out keeps the members that need no copy. exchange is its
        // own inverse, so it must run twice on every path: if the copy throws, the handler puts
        // the members back, otherwise the run model would stay without its elements.
        Model left_out;
        auto exchange = [&]() noexcept {
            if (all_active) {
                swap_shared_model_containers(run.model, left_out);
                swap_step_written_members(run.model, left_out);
            } else {
                run.model.elements.swap(left_out.elements);
            }
        };
        exchange();
        try {
            ctx.model = run.model;
        } catch (...) {
            exchange();
            throw;
        }
        exchange();
    }
    Model& W = ctx.model;
    // Active ids always exist in the model, as they are seeded from it and added only when found
    // there, so equal counts mean equal sets. After the loan, the nodes, elements and sets are
    // reached through W, and the run model's own containers hold what W had.
    if (all_active) {
        ctx.shared_containers.lend(run.model, W);
    } else {
        W.elements.clear();
        for (std::int32_t id : run.active_elements) {
            auto it = run.model.elements.find(id);
            if (it != run.model.elements.end()) W.elements.emplace_hint(W.elements.end(), id, it->second);
        }
    }
    // A reset reads the interactions of the run model, which the second exchange has put back and
    // which are not part of the loan.
    apply_friction_changes(run, step);
    W.interactions = run.interactions;
    set_step_contact_interference(W, run.model, step, index, run.step_start_time,
                                  step.time_period > 0.0 ? step.time_period : 1.0, run.interference_carry);
    // With all elements active the step shares the run's constraints. A reduced step gets a set of
    // its own, which ctx must own because ctx.constraints is a plain pointer.
    ctx.own_constraints.reset();
    ctx.constraints = &run.constraints;
    if (!all_active) {
        ctx.own_constraints = std::make_unique<AffineConstraints>();
        reduce_step_for_removed_elements(run.kernels, run.model, W, run.active_elements, ctx.targets, run.dof_map,
                                         *ctx.own_constraints);
        ctx.constraints = ctx.own_constraints.get();
    }
    // These copies wait until here because the reduction above may have fixed nodes and removed
    // loads in the targets.
    W.boundary_values = ctx.targets.prescribed;
    W.cload_values = ctx.targets.cloads;
    W.body_forces = ctx.targets.body_forces;
    W.face_pressures = ctx.targets.face_pressures;
    // Nothing reads the targets' temperatures after this point (the next step
    // does not ramp from them), so the working model takes them.
    W.temperatures = std::move(ctx.targets.temperatures);
    ctx.targets.temperatures.clear();
    W.previous_temperatures = ctx.start_temperatures;
    W.temperatures_unchanged = ctx.temperatures_unchanged;
    W.increment_end_times = step.increment_end_times;
    W.time_period = step.time_period;
    W.initial_increment = step.initial_increment;
    W.nlgeom = run.model.nlgeom || step.nlgeom;

    ctx.property_scope = std::make_unique<ElementPropertyScope>(W, use_element_property_index(run.kernels, W));
    // Features are taken from the working model and not from the run's, so that elements removed
    // in this step are not in the model they are read from.
    ctx.features = analysis_features(W);
    if (ctx.features.contact_pairs) ctx.contact = prepare_contact(W);

    if (run.inertia_relief_active) {
        const int modes = setup_inertia_relief(W, run.dof_map, ctx.inertia_relief);
        ctx.inertia_relief.reference = inertia_relief_reference(run);
        run.log(1, "[惯性释放] 刚体模态 " + std::to_string(modes) + "（绕质心，行和集中质量）");
    }

    // A support on a tie slave would prescribe a DOF the tie determines.
    const TieBoundaryCounts tie_bc = resolve_tie_boundary_overconstraints(W, run.dof_map, *ctx.constraints);
    if (tie_bc.inactive > 0)
        run.log(1, "tie_boundary_overconstraints inactive=" + std::to_string(tie_bc.inactive) +
                       " transferred=" + std::to_string(tie_bc.transferred));
    // Follows the tie resolution, so it works from the boundary values W holds after it.
    ctx.prescribed = prescribed_dofs(W, run.dof_map);
    const std::size_t n = static_cast<std::size_t>(run.dof_map.ndof);
    // Each vector is zero-filled only when no assembly replaces it: a zero
    // vector of a large model is written page by page for nothing.
    // Without a material that expands, every element is passed over by the
    // thermal load, which stays zero: its pass over the model is left out.
    const bool thermal = !run.options.skip_thermal && ctx.features.expanding_material;
    const bool mechanical = !run.options.skip_mechanical;
    const bool initial_stress = mechanical && !W.initial_stresses.empty();
    if (thermal)
        ctx.f_therm = assemble_thermal_load(run.kernels, W, run.dof_map, nodal_delta_temperature(W, 1.0));
    else
        ctx.f_therm.assign(n, 0.0);
    // Rotating a zero vector leaves it zero, so the case without expanding material needs no test
    // of its own.
    if (!run.options.skip_thermal) rotate_into_node_axes(ctx.f_therm, ctx.node_transforms, run.dof_map);
    if (mechanical)
        ctx.f_mech = assemble_mechanical_load(run.kernels, W, run.dof_map, true, ctx.load_context());
    else
        ctx.f_mech.assign(n, 0.0);
    if (initial_stress) {
        ctx.f_init = assemble_initial_stress_load(run.kernels, W, run.dof_map);
        rotate_into_node_axes(ctx.f_init, ctx.node_transforms, run.dof_map);
    } else {
        ctx.f_init.assign(n, 0.0);
    }
    // A step without a positive period counts as one of length 1, which keeps divisions by the
    // step time defined. step_time_controls uses the same rule.
    ctx.t_eff = step.time_period > 0.0 ? step.time_period : 1.0;
    ctx.umax = 0.0;

    // The total load is formed only when supports were added automatically, because measuring what
    // they carry is its one use here. All three parts have been filled by now, by an assembly or
    // with zeros.
    if (!ctx.prescribed.auto_supports.empty()) {
        std::vector<double> F(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) F[i] = ctx.f_therm[i] + ctx.f_init[i] + ctx.f_mech[i];
        measure_auto_support_loads(ctx.prescribed, W, ctx.node_transforms, run.dof_map, F);
        report_run_auto_supports(run, ctx.prescribed);
    }
}

void report_run_auto_supports(RunState& run, const PrescribedDofs& prescribed) {
    for (const AutoSupport& s : prescribed.auto_supports) {
        const std::string message = auto_support_message(s);
        // The message text itself is the key: insert reports whether it is new, so a support that
        // turns up again in a later step with the same message is logged and added to the summary
        // once per run.
        if (!run.reported_auto_supports.insert(message).second) continue;
        run.warn("[WARN] " + message);
        run.summary.warnings.push_back(InputWarning{"*BOUNDARY", run.options.input, 0, message});
    }
}

}  // namespace quellarion
