/*
 * Checks that ElementTables, built once from a model, a DOF map and a list of elements, gives the
 * same answers as the lookup functions that work one element at a time. patchwork builds a model
 * with awkward sections, sets, nodes and temperatures. The test tables it in three setups and
 * walks the element list by position, comparing the tables with the lookups. An element with an
 * unknown node must be reported as not tabled, and its DOFs, coordinates and temperatures are then
 * left unread. The counts at the end confirm that the awkward cases were met.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembly/element_dofs.hpp"
#include "assembly/element_tables.hpp"
#include "fixtures/block_model.hpp"
#include "materials/material_eval.hpp"
#include "model/dof_map.hpp"
#include "model/element_lookup.hpp"
#include "model/model.hpp"
#include "model/step_node_temperatures.hpp"

namespace quellarion {
namespace {

// Compares bytes because == takes -0.0 and 0.0 as equal, and a lost sign would go unnoticed.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A block whose elements take their materials and orientations through
// overlapping sets (the first section in the maps' order wins), one section
// naming no defined material, one orientation that does not exist, an element
// outside every set and one with a node the model lacks; its nodes carry some
// of the three temperatures each, and a signed zero.
Model patchwork() {
    Model m = test::make_block(3, 2, 1, 3.0, 2.0, 1.0);
    Material soft = m.materials.at("STEEL");
    soft.name = "SOFT";
    // The modulus varies with temperature, so a wrong element temperature can show up in the
    // constitutive matrix.
    soft.youngs_modulus_table = {{-10.0, 1000.0}, {40.0, 500.0}};  // (temperature, E)
    m.materials["SOFT"] = soft;
    Element loose = m.elements.at(1);
    m.elements[20] = loose;               // in set B only
    m.elements[21] = loose;               // in no set
    // Changed only after 20 and 21 were stored as copies, so 22 alone refers to node 999.
    loose.nodes[3] = 999;
    m.elements[22] = loose;               // a node the model lacks
    m.elsets["A"] = {1, 2, 22};
    m.elsets["B"] = {2, 3, 20};
    m.section_materials["A"] = "SOFT";
    m.section_materials["B"] = "MISSING";
    OrientDef tilted;
    tilted.a = {1.0, 1.0, 0.0};
    tilted.b = {-1.0, 1.0, 0.5};
    m.orients["TILTED"] = tilted;
    OrientDef skew = tilted;
    skew.relative = true;
    skew.c = {0.2, 0.0, 1.0};
    m.orients["SKEW"] = skew;
    m.section_orientations["A"] = "NONE_SUCH";
    m.section_orientations["ALL"] = "TILTED";
    m.section_orientations["B"] = "SKEW";
    int k = 0;
    for (const auto& [id, xyz] : m.nodes) {
        // The three remainders give different mixes: k = 1 gets no temperature at all, k = 2 gets
        // 10 initially and -0.0 at the end, k = 6 gets 30, 5 and 24.
        if (k % 2 == 0) m.initial_temperatures[id] = k == 0 ? -0.0 : 5.0 * k;
        if (k % 3 == 0) m.previous_temperatures[id] = 2.0 * k - 7.0;
        if (k % 4 != 1) m.temperatures[id] = k < 4 ? -0.0 : 30.0 - k;
        ++k;
    }
    return m;
}

TEST(ElementTables, AnswerAsTheLookupsTheyReplace) {
    const Model model = patchwork();
    Model cold = model;
    cold.initial_temperatures.clear();
    cold.previous_temperatures.clear();
    cold.temperatures.clear();
    struct Case {
        const char* name;
        const Model* model;
        int dofs_per_node;
    };
    const Case cases[] = {{"temperatures", &model, 3}, {"six DOFs per node", &model, 6}, {"no temperatures", &cold, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Model& m = *c.model;
        DofMap map = build_dof_map(m);
        map.dofs_per_node = c.dofs_per_node;
        // ndof must follow the overridden DOFs per node, or the global numbers would run past it.
        map.ndof = static_cast<std::int32_t>(map.node_ids.size()) * c.dofs_per_node;
        // With three DOFs per node the last node loses its second and third components; with six
        // the cut falls on DOFs 5 and 6, which the three-component read below does not reach.
        std::vector<double> u(static_cast<std::size_t>(map.ndof) - 2);  // two short: the last node reads zeros
        for (std::size_t i = 0; i < u.size(); ++i) u[i] = 0.01 * static_cast<double>(i) - 0.3;
        std::vector<const ElementEntry*> elements;
        for (const auto& entry : m.elements) elements.push_back(&entry);
        std::swap(elements[0], elements[3]);  // any order
        const ElementTables tables(m, map, elements);
        EXPECT_EQ(tables.without_temperatures(), &m == &cold);
        int tabled = 0, with_material = 0, oriented = 0;
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const auto& [eid, e] = *elements[k];
            SCOPED_TRACE(eid);
            const Material* material = nullptr;
            // A failed lookup counts as null, whatever it left in the pointer. The comparison is
            // by address, so the tables must point at the model's own material.
            if (!try_material_of_element(m, eid, material)) material = nullptr;
            EXPECT_EQ(tables.material(k), material);
            EXPECT_EQ(tables.orientation(k), orient_of_element(m, eid));
            // Counted before the tabled check, so element 22 counts here although its nodes cannot
            // be tabled.
            with_material += material != nullptr;
            oriented += tables.orientation(k) != nullptr;

            std::vector<int> dofs;
            NodeCoords coords;
            bool known = true;
            try {
                fill_edofs(map, e, c.dofs_per_node, dofs);
                fill_coords(m, e, coords);
            } catch (const std::out_of_range&) {
                known = false;
            }
            ASSERT_EQ(tables.tabled(k), known);
            if (!known) continue;
            ++tabled;
            for (int count : {3, c.dofs_per_node}) {
                std::vector<int> expected, got;
                fill_edofs(map, e, count, expected);
                tables.dofs(k, count, got);
                EXPECT_EQ(got, expected);
            }
            NodeCoords got_coords;
            tables.coords(k, got_coords);
            EXPECT_EQ(got_coords, coords);
            std::vector<double> ue;
            tables.displacements(k, 3, u, ue);
            ASSERT_EQ(ue.size(), 3 * e.nodes.size());
            for (std::size_t j = 0; j < e.nodes.size(); ++j) {
                for (std::size_t i = 0; i < 3; ++i) {
                    // With six DOFs per node, node index 2 and i = 1 give global DOF 13.
                    const std::size_t g = static_cast<std::size_t>(map.node_index.at(e.nodes[j]) * c.dofs_per_node) + i;
                    EXPECT_EQ(ue[3 * j + i], g < u.size() ? u[g] : 0.0);
                }
            }
            for (std::size_t j = 0; j < e.nodes.size(); ++j) {
                const StepNodeTemperatures expected = step_node_temperatures(m, e.nodes[j]);
                const StepNodeTemperatures& got = tables.node_temperatures(k, j);
                if (tables.without_temperatures()) continue;  // zeros, which the loop takes unread
                EXPECT_TRUE(same_bits(got.initial, expected.initial) && same_bits(got.start, expected.start) &&
                            same_bits(got.end, expected.end))
                    << j;
            }
            EXPECT_TRUE(same_bits(tables.mean_temperature(k), element_mean_temperature(m, e, false)));
            if (material == nullptr) continue;
            const Mat6 D = tables.constitutive_matrix(k, *material);
            const Mat6 expected = get_element_constitutive_matrix(m, eid, e, *material);
            EXPECT_EQ(std::memcmp(D.data(), expected.data(), sizeof D), 0);
        }
        // The cases the model was made for are all there.
        EXPECT_EQ(tabled, static_cast<int>(elements.size()) - 1);
        // Element 20 is only in B, which names the undefined MISSING, and 21 is in no set.
        EXPECT_EQ(with_material, static_cast<int>(elements.size()) - 2);
        // Elements 21 and 22 have none. Elements 1 and 2 are in A as well, so the count holds only
        // if a missing orientation name lets a later section answer.
        EXPECT_EQ(oriented, static_cast<int>(elements.size()) - 2);
    }
}

}  // namespace
}  // namespace quellarion
