#pragma once
// Small-strain constitutive update of one three-dimensional (or plane-strain)
// integration point: elastic-plastic return on the von Mises or Hill surface,
// with isotropic or linear kinematic hardening, and the consistent tangent.
// The committed state is never changed; the new state is returned.
#include "materials/linalg.hpp"
#include "model/kernel_context.hpp"

namespace quellarion {

struct Material;
struct GaussPointState;

// D maps engineering strain to stress; de is the strain increment of the
// iteration. Writes the stress, the new state and the tangent C. Creep and
// viscoelasticity run on the context's creep clock (idle without one).
void radial_return_mapping(const KernelContext& ctx, const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                           const Material& m, double T, Vec6& s, GaussPointState& new_state,
                           Mat6& C);

// The elastic-plastic return alone (no creep or viscoelastic dispatch). C is
// written only when want_tangent is set or the step is elastic.
void radial_return_mapping_core(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                const Material& m, double T, Vec6& s,
                                GaussPointState& new_state, Mat6& C, bool want_tangent);

// Whether radial_return_mapping takes the von Mises return with isotropic
// hardening for m, on the tangent of radial_return_mapping_core: no creep,
// viscoelasticity, anisotropy, Hill potential or kinematic hardening.
bool isotropic_mises_return(const Material& m);

// The von Mises return of radial_return_mapping_core on a state that holds the
// committed one when called: the same stress and new state, bit for bit. With
// closed_form_tangent and a D of the isotropic pattern the consistent tangent
// is formed in closed form (equal to the general one to rounding) instead of
// by two 6x6 inverses.
void mises_return_in_place(const Mat6& D, const Vec6& de, const Material& m, double T, Vec6& s,
                           GaussPointState& state, Mat6& C, bool want_tangent, bool closed_form_tangent);

// The return's tangent as the central difference quotient of its stress, step
// 1e-7 in each strain component, symmetrised.
void return_mapping_difference_tangent(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                       const Material& m, double T, Mat6& C);

// Replaces C by the difference quotient of the return where the trial stress
// lies on the yield surface, within far more than a difference step of the
// strain moves it, and returns true. There (the first iterate of an increment
// after a yielded one) the closed form takes the elastic or the plastic side
// as rounding falls, while a difference quotient of the element force sees the
// mean of loading and unloading. Rate-dependent materials and the kinematic
// return, whose tangent is already that quotient, keep theirs.
bool yield_surface_mean_tangent(const Mat6& D, const Vec6& de, const GaussPointState& old_state,
                                const Material& m, double T, Mat6& C);

}  // namespace quellarion
