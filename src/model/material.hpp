#pragma once
// One *MATERIAL block: constants, temperature tables and law coefficients.
// All evaluation lives in the materials room; this is data only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

// One row of a temperature table; tables interpolate linearly, clamped.
struct TempValue {
    double temperature = 0.0;
    double value = 0.0;
};

struct PlasticPoint {
    double stress = 0.0;
    double plastic_strain = 0.0;
    double temperature = 0.0;
};

struct AnisoTempEntry {
    double temperature = 0.0;
    std::array<double, 36> d{};  // row-major 6x6, Voigt 11, 22, 33, 12, 13, 23
};

struct HyperfoamTempEntry {
    double temperature = 0.0;
    std::vector<double> coeffs;  // 3N coefficients
};

struct HillPotentialRow {
    std::array<double, 6> r{};  // R11, R22, R33, R12, R13, R23
    double temperature = 0.0;
};

// Named slots of Material::creep_constants, the active constants of the creep
// law at the current temperature. The deck reader and the creep update both
// index the array through this one table.
enum CreepConstant : int {
    creep_a = 0,
    creep_n = 1,
    creep_m = 2,
    creep_b = 3,
    creep_q = 4,
    gas_constant = 5,  // also the gas constant of the Arrhenius shift
    anand_s0 = 6,
    anand_q = 7,
    anand_a = 8,
    anand_xi = 9,
    anand_h0 = 10,
    anand_s_hat = 11,
    anand_a_exp = 12,
    anand_m = 13,
    darveaux_alpha = 14,
    darveaux_eps_t = 15,
    anand_n = 16,
    darveaux_b = 17,
    // The six further Anand constants of the 15-value form, kept as read;
    // zeroed whenever an Anand row becomes current.
    anand_extra_1 = 18,
    anand_extra_2 = 19,
    anand_extra_3 = 20,
    anand_extra_4 = 21,
    anand_extra_5 = 22,
    anand_extra_6 = 23,
};

struct Material {
    struct CreepPowerRow {
        double a = 0.0;
        double n = 0.0;
        double m = 0.0;
        double temperature = 0.0;
    };
    struct CreepHyperbRow {
        double a = 0.0;
        double b = 0.0;
        double n = 0.0;
        double activation_energy = 0.0;
        double gas_constant = 0.0;
        double temperature = 0.0;
    };
    struct CreepDarveauxRow {
        double c = 0.0;
        double q_over_r = 0.0;
        double alpha = 0.0;
        double n = 0.0;
        double transient_strain = 0.0;
        double transient_coeff = 0.0;
        double temperature = 0.0;
    };
    struct CreepAnandRow {
        std::array<double, 9> c{};
        double temperature = 0.0;
    };

    std::string name;
    bool hyperfoam = false;
    bool mullins = false;
    double mullins_r = 0.0;
    double mullins_m = 0.0;
    double mullins_beta = 0.0;
    std::int32_t hyperfoam_order = 0;
    std::vector<double> hyperfoam_coefficients;
    std::vector<HyperfoamTempEntry> hyperfoam_table;
    bool hyperelastic = false;
    // 0 polynomial family, 1 Ogden, 2 Marlow, 3 Arruda-Boyce
    std::int32_t hyperelastic_model = 0;
    std::vector<std::int32_t> poly_i;
    std::vector<std::int32_t> poly_j;
    std::vector<double> poly_c;
    std::vector<double> ogden_mu;
    std::vector<double> ogden_alpha;
    std::vector<double> hyper_d;
    double hyper_bulk_modulus = 0.0;  // penalty bulk modulus, used instead of the D_i when positive
    std::vector<double> marlow_x;  // Marlow nominal strains, first entry 0
    std::vector<double> marlow_y;  // Marlow nominal stresses, first entry 0
    double arruda_boyce_mu = 0.0;
    double arruda_boyce_lambda_m = 0.0;
    double initial_shear_modulus = 0.0;
    double initial_bulk_modulus = 0.0;
    double youngs_modulus = 0.0;
    double poisson_ratio = 0.0;
    double expansion_coefficient = 0.0;
    double conductivity = 0.0;
    double density = 0.0;
    double expansion_reference_temperature = 0.0;
    bool anisotropic = false;
    bool lamina = false;
    std::array<double, 6> lamina_constants{};  // E1, E2, nu12, G12, G13, G23
    std::array<double, 36> anisotropic_d{};
    std::vector<AnisoTempEntry> anisotropic_table;
    bool orthotropic_expansion = false;
    std::array<double, 3> expansion_ortho{};
    std::array<std::vector<TempValue>, 3> expansion_ortho_tables;
    std::vector<TempValue> youngs_modulus_table;
    std::vector<TempValue> poisson_ratio_table;
    std::vector<TempValue> expansion_table;
    // *PLASTIC or *CREEP given (the plastic flag of the return mapping).
    bool inelastic = false;
    bool creep = false;
    // 0 TIME, 1 STRAIN, 2 HYPERB, 3 ANAND, 4 DARVEAUX
    std::int32_t creep_law = 0;
    bool creep_total_time = true;
    std::vector<CreepPowerRow> creep_power_rows;
    std::vector<CreepHyperbRow> creep_hyperb_rows;
    std::vector<CreepDarveauxRow> creep_darveaux_rows;
    std::vector<CreepAnandRow> creep_anand_rows;
    // Active constants of the creep law at the current temperature, indexed by
    // CreepConstant (defaults: n = 1, R = 8.314, Anand m = n = 1).
    std::array<double, 24> creep_constants{0.0, 1.0, 0.0, 0.0, 0.0, 8.314, 0.0, 0.0,
                                           0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,
                                           1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // 0 none, 1 WLF, 2 ARRHENIUS
    std::int32_t trs_definition = 0;
    double wlf_c1 = 0.0;
    double wlf_c2 = 0.0;
    double wlf_reference_temperature = 0.0;
    double arrhenius_activation_energy = 0.0;
    double arrhenius_reference_temperature = 0.0;
    bool viscoelastic = false;
    bool instantaneous_moduli = false;
    std::vector<double> prony_g;
    std::vector<double> prony_k;
    std::vector<double> prony_tau;
    std::string hardening = "ISOTROPIC";
    std::vector<PlasticPoint> plastic_points;
    bool hill = false;
    std::vector<HillPotentialRow> hill_rows;

    double& creep_constant(CreepConstant c) { return creep_constants[c]; }
    double creep_constant(CreepConstant c) const { return creep_constants[c]; }
};

}  // namespace quellarion
