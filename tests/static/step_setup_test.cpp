#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "static/state/run_state.hpp"
#include "static/step/step_setup.hpp"

using namespace quellarion;

namespace {

// Two C3D8 along x, the x = 0 face held, the tip face pulled; the second step
// removes the tip element.
Model two_element_bar() {
    Model m;
    auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * j + k; };
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k) m.nodes[id(i, j, k)] = {double(i), double(j), double(k)};
    for (int i = 0; i < 2; ++i) {
        Element e;
        e.type = "C3D8";
        e.source = "a deck path long enough to live on the heap, not in the string";
        e.nodes = {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0),
                   id(i, 0, 1), id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)};
        m.elements[i + 1] = e;
        m.elsets["BAR"].push_back(i + 1);
    }
    m.elsets["TIP"] = {2};
    m.nsets["ROOT"] = {id(0, 0, 0), id(0, 0, 1), id(0, 1, 0), id(0, 1, 1)};
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 200000.0;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    m.section_materials["BAR"] = "STEEL";
    for (int st = 0; st < 2; ++st) {
        StepDef s;
        s.name = "S" + std::to_string(st + 1);
        for (std::int32_t n : m.nsets["ROOT"])
            for (int d = 1; d <= 3; ++d) {
                s.boundaries[{n, d}] = BoundaryDef{};
                s.boundary_values[{n, d}] = 0.0;
            }
        const std::int32_t tip = st == 0 ? id(2, 1, 1) : id(1, 1, 1);
        s.cloads[{tip, 1}] = CloadDef{100.0, ""};
        s.cload_values[{tip, 1}] = 100.0;
        if (st == 1) s.removed_elsets = {"TIP"};
        m.steps.push_back(s);
    }
    return m;
}

// Identity of the run model's large containers: the objects themselves, so a
// copy handed back in their place does not pass.
struct MeshIdentity {
    const Element* first_element;
    const std::int32_t* first_element_nodes;
    const StepDef* steps;
    std::size_t nodes, elements, nsets, elsets;

    explicit MeshIdentity(const Model& m)
        : first_element(&m.elements.begin()->second),
          first_element_nodes(m.elements.begin()->second.nodes.data()),
          steps(m.steps.data()),
          nodes(m.nodes.size()),
          elements(m.elements.size()),
          nsets(m.nsets.size()),
          elsets(m.elsets.size()) {}
    bool operator==(const MeshIdentity&) const = default;
};

}  // namespace

// A step with every element active works on the run model's own containers
// (no copy); one with removed elements works on a copy. Either way the run
// model is whole again when the step ends, normally or by an exception, and
// the next step finds everything, e.g. the set it removes.
TEST(StepSetup, StepsShareTheRunMeshAndLeaveItWholeOnEveryExit) {
    // Step 1 (index 0) has every element active, step 2 removes the tip.
    const bool shares[] = {true, false};
    const std::size_t working_elements[] = {2, 1};
    const std::size_t prescribed[] = {12, 24};  // the root face; then the tip's orphans too
    struct Case {
        int step;  // the last step set up, after those before it ended normally
        bool throws;
    };
    const std::vector<Case> cases = {{0, false}, {0, true}, {1, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + (c.throws ? " throwing" : ""));
        RunState run;
        run.model = two_element_bar();
        run.dof_map = build_dof_map(run.model);
        seed_run_step_state(run);
        const MeshIdentity before(run.model);
        for (int s = 0; s <= c.step; ++s) {
            const bool last = s == c.step;
            try {
                StepContext ctx;
                setup_step(run, s, ctx);
                ASSERT_EQ(ctx.step, &before.steps[s]);
                ASSERT_EQ(&ctx.run_mesh(run) == &ctx.model, shares[s]);
                EXPECT_EQ(&ctx.model.elements.begin()->second == before.first_element, shares[s]);
                EXPECT_EQ(ctx.model.elements.size(), working_elements[s]);
                EXPECT_EQ(ctx.run_mesh(run).nodes.size(), before.nodes);
                EXPECT_EQ(ctx.run_mesh(run).steps.size(), 2u);
                EXPECT_EQ(ctx.prescribed.dofs.size(), prescribed[s]);
                if (last && c.throws) throw std::runtime_error("step failed");
            } catch (const std::runtime_error&) {
                EXPECT_TRUE(c.throws);
            }
            EXPECT_TRUE(MeshIdentity(run.model) == before);
        }
    }
}
