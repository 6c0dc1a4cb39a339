#pragma once
// Material data at a temperature: tables, elasticity matrices, expansion, the
// element's property temperature and orientation, rotation to global axes.
// Pure functions of the Model and the Material; safe on any thread.
#include <array>
#include <cstdint>
#include <vector>

#include "materials/linalg.hpp"

namespace quellarion {

struct Material;
struct Model;
struct Element;
struct OrientDef;
struct TempValue;

// Clamped at both ends, linear between rows, rows used in deck order.
double lookup_temp_table(const std::vector<TempValue>& table, double T, double fallback);

// Throws std::runtime_error "弹性模量 E 必须为正" / "泊松比非法".
Mat6 isotropic_elasticity_matrix(double E, double nu);
Mat6 eval_elasticity_matrix(const Material& m, double T);
void eval_elastic(const Material& m, double T, double& E, double& nu);
std::vector<double> eval_hyperfoam_coefficients(const Material& m, double T);
double eval_alpha(const Material& m, double T);
double eval_alpha_ortho(const Material& m, int direction, double T);
// Secant strain between T2 and T1 about the reference temperature.
double thermal_strain_increment(const Material& m, double T1, double T2);
double thermal_strain_increment_ortho(const Material& m, int direction, double T1, double T2);
Vec6 thermal_strain_vector(double alpha, double dT);

double element_mean_temperature(const Model& model, const Element& e, bool initial);
double element_prop_temperature(const Model& model, const Element& e);

const OrientDef* orient_of_element(const Model& model, std::int32_t eid);
void orientation_axis_points(const OrientDef& o, std::array<double, 3>& v,
                             std::array<double, 3>& p);
// Rows of basis are the material axes in global components; false when degenerate.
bool orientation_material_basis(const OrientDef& o, Mat3& basis);
// D_global = T^T D T, T the engineering-strain transform global -> material.
Mat6 rotate_constitutive_matrix(const Mat6& D, const Mat3& basis);

Mat6 get_element_constitutive_matrix(const Model& model, std::int32_t eid, const Element& e,
                                     const Material& m);
// Secant thermal strain per unit temperature change from T0 to T (zero when they
// coincide), turned to global axes when the material basis is given, times factor.
Vec6 secant_thermal_strain(const Material& m, double T0, double T, const Mat3* basis,
                           double factor);
// The same between the element's mean initial and mean current temperatures.
Vec6 get_element_thermal_strain(const Model& model, std::int32_t eid, const Element& e,
                                const Material& m, double factor);

}  // namespace quellarion
