#pragma once
// The working record of one CONN3D2 connector: its local frame, the kind of
// each of its six relative-motion components and the behaviour data per
// component, gathered from its section, behaviour and orientation.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

struct Model;
struct Element;

struct ConnectorElementData {
    using Table = std::vector<std::pair<double, double>>;  // (force, motion), ascending motion

    std::int32_t first_node = 0;
    std::int32_t second_node = 0;
    std::array<double, 3> initial_vector{};
    std::array<std::array<double, 3>, 3> axes{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    std::array<double, 6> component_stiffness{};
    std::array<double, 6> elastic_stiffness{};
    std::array<const Table*, 6> elastic_table{};
    std::array<bool, 6> table_extrapolate{};
    std::array<bool, 6> lower_stop_given{};
    std::array<bool, 6> upper_stop_given{};
    std::array<double, 6> lower_stop{};
    std::array<double, 6> upper_stop{};
    double stop_stiffness = 0.0;
    std::array<double, 6> damping{};
    std::array<double, 6> reference{};
    std::array<bool, 6> reference_given{};
    bool has_reference = false;
    bool axial = false;
    bool arm_coupling = false;
};

// False when the element is not a CONN3D2 with two nodes. A missing section,
// behaviour or orientation leaves the defaults (identity axes, no behaviour).
bool get_connector_element_data(const Model& model, std::int32_t element_id, const Element& element,
                                ConnectorElementData& out);

// Value of component j (0-based) in the reference configuration.
double connector_initial_value(const ConnectorElementData& d, int j);

}  // namespace quellarion
