#pragma once
// Body loads (*DLOAD GRAV, BX, BY, BZ, CENTRIF, ROTA) as consistent nodal forces,
// the element volume that mass-proportional loads and non-structural mass use,
// and the non-structural mass as an added density.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/kernel_switches.hpp"

namespace quellarion {

struct Model;
struct Element;
struct DofMap;
struct BodyForce;

// Lookups that one load assembly repeats for every element: element volumes and,
// per non-structural mass entry, its members and their total volume. Keep one per
// assembly of one model; a fresh one gives the same results, only slower.
struct BodyLoadCache {
    std::unordered_map<std::int32_t, double> volumes;
    bool nsm_ready = false;
    std::vector<bool> nsm_all;                                  // the entry covers every element
    std::vector<std::unordered_set<std::int32_t>> nsm_members;  // entries with a named set
    std::vector<bool> nsm_valid;                                // false: the named set is absent
    std::vector<double> nsm_volume;                             // < 0: not summed yet
};

double tet4_vol(const std::array<double, 3>& x0, const std::array<double, 3>& x1,
                const std::array<double, 3>& x2, const std::array<double, 3>& x3);
// omega^2 times the outward distance from the axis; zero for a zero axis.
std::array<double, 3> centrifugal_accel(const BodyForce& b, const std::array<double, 3>& x);
// Angular acceleration times (x - axis point) x unit axis; zero for a zero axis.
std::array<double, 3> rotary_accel(const BodyForce& b, const std::array<double, 3>& x);

// weights[k] = integral of N_k over the element: plane types times their
// thickness, axisymmetric types over the full revolution; bars and beams
// half their length times the section area on each end, shells and membranes
// their area times the thickness shared equally; springs, connectors and point
// masses none. Each family uses the
// shape functions and rule of its own kernel. Throws InputError
// (UNSUPPORTED_KEYWORD, *DLOAD) for a type without a body-load rule; element
// kernel errors propagate.
void element_body_weights(const Model& model, std::int32_t element_id, const Element& element,
                          std::vector<double>& weights);
// The element's volume: the sum of its weights.
double element_volume(const Model& model, std::int32_t element_id, const Element& element);
double element_volume(const Model& model, std::int32_t element_id, const Element& element,
                      BodyLoadCache& cache);

// Density added by the model's non-structural masses to the element of volume V.
double nsm_added_density(const Model& model, std::int32_t element_id, double V);
double nsm_added_density(const Model& model, std::int32_t element_id, double V, BodyLoadCache& cache);

// The uniform body loads of every element, gathered once for a pass that asks
// about many elements (field recovery); of() gives what
// element_uniform_body_accel gives. The model must outlive it, unchanged.
class UniformBodyAccel {
public:
    explicit UniformBodyAccel(const Model& model);
    bool of(std::int32_t element_id, double out[3]);

private:
    const Model& model_;
    std::unordered_map<std::int32_t, std::vector<const BodyForce*>> records_;
    BodyLoadCache cache_;
};

// Sum of the uniform body loads (neither centrifugal nor rotary) acting on the
// element, per unit volume (mass-proportional ones times the element's density
// and added density); false when none acts.
bool element_uniform_body_accel(const Model& model, std::int32_t element_id, double out[3]);

// The element's mass at each of its nodes, distributed as a gravity load
// distributes it: (density + added density) times the node's weight; a point
// mass sits on its first node. False when the element carries no mass data
// (no material, no point mass).
bool element_nodal_masses(const Model& model, std::int32_t element_id, const Element& element,
                          BodyLoadCache& cache, std::vector<double>& masses);

// Adds the record's nodal forces to f (global DOFs; DOFs outside the map are
// skipped). Plane and axisymmetric elements take DOFs 1 and 2 only, and a
// gravity along z alone acts along y on them. switches: the run's choice of
// the incompatible-mode load for C3D8I and C3D8IH.
void add_body_force_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                         const BodyForce& b, BodyLoadCache& cache,
                         const AssemblySwitches& switches = kNoAssemblySwitches);
void add_body_force_load(std::vector<double>& f, const Model& model, const DofMap& dof_map,
                         const BodyForce& b);

}  // namespace quellarion
