/*
 * Builds the prescribed values and loads a model carries at fraction x of a step. Those without an
 * amplitude are blended linearly from the previous step's end value to this step's, while those
 * with one are their reference value times the amplitude at step time t. update_loads_at_fraction
 * copies the base model and hands over to apply_loads_at_fraction, which rewrites four members of
 * the working model and takes two of them from the body load and face pressure builders. The
 * source only borrows its data through pointers, so the run and the models behind it must outlive
 * it.
 */
#include "static/step/step_loads_at_fraction.hpp"

#include <algorithm>
#include <stdexcept>

#include "model/amplitudes.hpp"
#include "static/step/step_setup.hpp"

namespace quellarion {

namespace {

void require(const void* p, const char* what) {
    if (!p) throw std::invalid_argument(std::string("step loads at a fraction: no ") + what);
}

// Each kind keeps its size in its own field, so scaling all three scales the load.
void scale_body(BodyForce& b, double f) {
    for (double& v : b.direction) v *= f;
    b.magnitude *= f;
    b.rotary_magnitude *= f;
}

// A missing previous record counts as zero, so a new load ramps up from nothing: at x = 0.25 a
// target of 8 gives 5 from a previous 4, and 2 without one. Element and kind flags of out stay as
// the caller set them.
void blend_body(BodyForce& out, const BodyForce* prev, const BodyForce& target, double x) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double p = prev ? prev->direction[k] : 0.0;
        out.direction[k] = (1.0 - x) * p + x * target.direction[k];
    }
    out.magnitude = (1.0 - x) * (prev ? prev->magnitude : 0.0) + x * target.magnitude;
    out.rotary_magnitude = (1.0 - x) * (prev ? prev->rotary_magnitude : 0.0) + x * target.rotary_magnitude;
}

bool element_active(const StepLoadSource& src, std::int32_t element) {
    return src.active_elements->count(element) != 0;
}

}  // namespace

// The flags are tested in this order, so a record with several set takes the first kind that
// matches.
BodyLoadKind body_load_kind(const BodyForce& b) {
    if (b.centrifugal) return BodyLoadKind::centrifugal;
    if (b.rotary) return BodyLoadKind::rotary;
    if (b.mass_proportional) return BodyLoadKind::gravity;
    return BodyLoadKind::component;
}

bool same_body_kind(const BodyForce& step_load, const BodyForce& record) {
    return step_load.element == record.element && body_load_kind(step_load) == body_load_kind(record);
}

bool same_face_kind(const FacePressure& p, const FacePressure& q) {
    return q.element == p.element && q.face == p.face && q.traction == p.traction && q.shear == p.shear;
}

double step_amplitude_factor(const StepLoadSource& src, const std::string& name, double t) {
    if (name.empty() || !src.amplitudes) return 1.0;
    return amplitude_factor(*src.amplitudes, name, t, src.start_time);
}

std::vector<BodyForce> active_body_forces_at(const StepLoadSource& src, double x, double t) {
    require(src.active_body_forces, "active body loads");
    require(src.previous_body_forces, "previous body loads");
    require(src.active_elements, "active elements");
    std::vector<BodyForce> out;
    out.reserve(src.active_body_forces->size() + src.previous_body_forces->size());
    for (const ActiveBodyForce& a : *src.active_body_forces) {
        if (!element_active(src, a.definition.element)) continue;
        BodyForce rec = a.definition;
        // An amplitude load is scaled from its reference definition and ignores x. Scaling
        // end_load instead would count the amplitude twice, since the end factor is already in it.
        if (!rec.amplitude.empty()) {
            scale_body(rec, step_amplitude_factor(src, rec.amplitude, t));
        } else {
            const BodyForce* prev = nullptr;
            for (const BodyForce& p : *src.previous_body_forces) {
                if (same_body_kind(a.definition, p)) { prev = &p; break; }
            }
            blend_body(rec, prev, a.end_load, x);
        }
        out.push_back(rec);
    }
    for (const BodyForce& p : *src.previous_body_forces) {
        if (!element_active(src, p.element)) continue;
        // A previous load that a current one replaces was dealt with above, and adding it here
        // would count it twice. An unmatched one fades: at x = 0.25 it keeps 0.75 of its size, and
        // at x = 1 it is still listed, with zero size.
        const bool matched = std::any_of(src.active_body_forces->begin(), src.active_body_forces->end(),
                                         [&](const ActiveBodyForce& a) { return same_body_kind(a.definition, p); });
        if (matched) continue;
        BodyForce rec = p;
        scale_body(rec, 1.0 - x);
        out.push_back(rec);
    }
    return out;
}

// Takes the same two passes as the body loads, but only the magnitude is blended or scaled.
std::vector<FacePressure> active_face_pressures_at(const StepLoadSource& src, double x, double t) {
    require(src.active_face_pressures, "active face loads");
    require(src.previous_face_pressures, "previous face loads");
    require(src.active_elements, "active elements");
    std::vector<FacePressure> out;
    out.reserve(src.active_face_pressures->size() + src.previous_face_pressures->size());
    for (const ActiveFacePressure& a : *src.active_face_pressures) {
        if (!element_active(src, a.definition.element)) continue;
        FacePressure rec = a.definition;
        if (!rec.amplitude.empty()) {
            rec.magnitude *= step_amplitude_factor(src, rec.amplitude, t);
        } else {
            double prev = 0.0;
            for (const FacePressure& p : *src.previous_face_pressures) {
                if (same_face_kind(a.definition, p)) { prev = p.magnitude; break; }
            }
            rec.magnitude = (1.0 - x) * prev + x * a.end_load.magnitude;
        }
        out.push_back(rec);
    }
    for (const FacePressure& p : *src.previous_face_pressures) {
        if (!element_active(src, p.element)) continue;
        const bool matched = std::any_of(src.active_face_pressures->begin(), src.active_face_pressures->end(),
                                         [&](const ActiveFacePressure& a) { return same_face_kind(a.definition, p); });
        if (matched) continue;
        FacePressure rec = p;
        rec.magnitude *= 1.0 - x;
        out.push_back(rec);
    }
    return out;
}

void update_loads_at_fraction(const StepLoadSource& src, Model& working, double x, double& t) {
    require(src.base, "base model");
    t = src.period * x;
    // The copy discards whatever working held before, including changes made outside its loads.
    working = *src.base;
    apply_loads_at_fraction(src, working, x, t);
}

void apply_loads_at_fraction(const StepLoadSource& src, Model& working, double x, double t) {
    require(src.active_boundaries, "active boundaries");
    require(src.previous_boundaries, "previous boundary values");
    require(src.active_cloads, "active concentrated loads");
    require(src.previous_cloads, "previous concentrated loads");

    auto previous = [](const std::map<NodeDofKey, double>& m, const NodeDofKey& k) {
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    };

    // A boundary the step no longer names is released at once.
    std::map<NodeDofKey, double> prescribed;
    for (const auto& [key, b] : *src.active_boundaries) {
        if (!b.amplitude.empty()) {
            double h = 1.0;
            // A rate becomes the displacement it reaches from rest when held constant: at t = 4 a
            // velocity of 3 gives 12 and an acceleration of 3 gives 24, before the amplitude
            // factor.
            if (b.type == "VELOCITY") h = t;
            else if (b.type == "ACCELERATION") h = 0.5 * t * t;
            prescribed[key] = b.value * h * step_amplitude_factor(src, b.amplitude, t);
        } else {
            // end_value already includes the conversion from a rate, so the ramp needs no type
            // factor. A key without a previous value starts from zero.
            prescribed[key] = (1.0 - x) * previous(*src.previous_boundaries, key) + x * b.end_value;
        }
    }

    // A load the step no longer names ramps down to zero over the step.
    std::map<NodeDofKey, double> cloads;
    for (const auto& [key, c] : *src.active_cloads) {
        if (!c.amplitude.empty()) {
            cloads[key] = c.value * step_amplitude_factor(src, c.amplitude, t);
        } else {
            cloads[key] = (1.0 - x) * previous(*src.previous_cloads, key) + x * c.end_value;
        }
    }
    for (const auto& [key, v] : *src.previous_cloads) {
        if (!src.active_cloads->count(key)) cloads[key] = (1.0 - x) * v;
    }

    working.boundary_values = std::move(prescribed);
    working.cload_values = std::move(cloads);
    working.body_forces = active_body_forces_at(src, x, t);
    working.face_pressures = active_face_pressures_at(src, x, t);
}

double springa_extrapolation_blend_at(bool homotopy, double start, double x) {
    if (!homotopy) return 1.0;
    if (start < 0.0) return 0.0;
    // With start = 0.2, x = 0.6 gives 0.4 / 0.8 = 0.5. Before the start the clamp holds the blend
    // at 0, and the floor of 1e-12 avoids a division by zero when start is 1.
    return std::clamp((x - start) / std::max(1e-12, 1.0 - start), 0.0, 1.0);
}

// The pointers view live run data, so a later merge into the active records shows through. The
// previous values come from previous_targets, which must still hold the last step's end state
// while this step is being solved.
StepLoadSource step_load_source(const RunState& run, double period, const Model* base,
                                const Model& amplitudes) {
    StepLoadSource src;
    src.period = period;
    src.start_time = run.step_start_time;
    src.base = base;
    src.amplitudes = &amplitudes;
    src.active_boundaries = &run.active_boundary;
    src.previous_boundaries = &run.previous_targets.prescribed;
    src.active_cloads = &run.active_cload;
    src.previous_cloads = &run.previous_targets.cloads;
    src.active_body_forces = &run.active_body_forces;
    src.previous_body_forces = &run.previous_targets.body_forces;
    src.active_face_pressures = &run.active_face_pressures;
    src.previous_face_pressures = &run.previous_targets.face_pressures;
    src.active_elements = &run.active_elements;
    return src;
}

}  // namespace quellarion
