// The step's increment strategy: each combination of the switches the attempt
// mode reads gives one strategy, and a step the continuation follows whole
// takes the whole-step arc length whatever they say.
#include <gtest/gtest.h>

#include <string>

#include "model/spring_continuation_switches.hpp"
#include "static/step/increment_strategy.hpp"

using namespace quellarion;

namespace {

// One row of the table: the seven switch values fed to the mode selection, then the strategy and
// substep count expected back. The rows of kCases fill it by position, and six neighbouring fields
// are bool, so reordering them here still compiles but silently changes what each row tests.
struct StrategyCase {
    const char* name;
    bool riks_hw, path_gamma, joint, augmented, table_extrap, arclength_newton;
    int eta_subdivisions;
    IncrementStrategy strategy;
    // Expected count after selection, not the raw setting: 500 subdivisions give 64, and 8 give 1
    // when the eta route is off.
    int substeps;
};

// Assigns by name, so the order of fields in AttemptSwitches does not matter. A switch not copied
// here keeps its default in each row of the table.
AttemptSwitches switches_of(const StrategyCase& c) {
    AttemptSwitches s;
    s.riks_hw = c.riks_hw;
    s.path_gamma = c.path_gamma;
    s.joint = c.joint;
    s.augmented = c.augmented;
    s.table_extrap = c.table_extrap;
    s.arclength_newton = c.arclength_newton;
    s.eta_subdivisions = c.eta_subdivisions;
    return s;
}

using S = IncrementStrategy;

// riks_hw, path_gamma, joint, augmented, table_extrap, arclength_newton, eta subdivisions.
const StrategyCase kCases[] = {
    {"nothing", false, false, false, false, false, false, 8, S::ordinary_newton, 1},
    {"master alone", false, false, false, false, true, false, 8, S::ordinary_newton, 1},
    {"arc-length Newton without the master", false, false, false, false, false, true, 8, S::ordinary_newton, 1},
    {"eta substeps", false, false, false, false, true, true, 8, S::eta_substeps, 8},
    {"one eta substep", false, false, false, false, true, true, 1, S::eta_substeps, 1},
    {"eta subdivisions above 64", false, false, false, false, true, true, 500, S::eta_substeps, 64},
    {"augmented", false, false, false, true, true, false, 8, S::augmented_arc_length, 1},
    {"augmented over eta substeps", false, false, false, true, true, true, 8, S::augmented_arc_length, 1},
    {"augmented and joint", false, false, true, true, true, false, 8, S::augmented_arc_length, 1},
    {"augmented with Riks+HW needs the joint", true, false, false, true, true, false, 8, S::joint_spring_plastic, 1},
    {"augmented, Riks+HW and joint", true, false, true, true, true, false, 8, S::augmented_arc_length, 1},
    {"Riks+HW", true, false, false, false, true, false, 8, S::joint_spring_plastic, 1},
    {"Riks+HW with eta substeps", true, false, false, false, true, true, 8, S::joint_spring_plastic, 8},
    {"joint without augmented", false, false, true, false, true, false, 8, S::ordinary_newton, 1},
    {"path parameter", false, true, false, false, true, false, 8, S::path_parameter, 1},
    {"path parameter over augmented and Riks+HW", true, true, true, true, true, false, 8, S::path_parameter, 1},
    {"path parameter with eta substeps", false, true, false, false, true, true, 8, S::path_parameter, 8},
};

}  // namespace

TEST(IncrementStrategy, EachSwitchCombinationGivesOneStrategy) {
    for (const StrategyCase& c : kCases) {
        const AttemptMode mode = select_attempt_mode(switches_of(c));
        // The std::string on one side forces a comparison by text, and a failure prints both
        // strategy names instead of enum numbers.
        EXPECT_EQ(increment_strategy_name(increment_strategy_of(mode, false)), std::string(increment_strategy_name(c.strategy)))
            << c.name;
        // Checked apart from the strategy because the two vary separately: Riks+HW is
        // joint_spring_plastic with 1 substep, or with 8 once the arc-length Newton switch is on
        // too.
        EXPECT_EQ(mode.substeps, c.substeps) << c.name;
        // A step followed whole takes no attempts, whatever the switches.
        EXPECT_EQ(increment_strategy_of(mode, true), S::whole_step_arc_length) << c.name;
    }
}

// The table sees only the final strategy, where augmented hides the joint part. This test looks at
// the mode itself: the joint flag must stay set although the strategy reads augmented_arc_length.
TEST(IncrementStrategy, TheAugmentedControllerCarriesTheJointPredictorItself) {
    AttemptSwitches s;
    s.table_extrap = s.augmented = s.joint = true;
    const AttemptMode mode = select_attempt_mode(s);
    EXPECT_TRUE(mode.joint_continuation);
    EXPECT_EQ(increment_strategy_of(mode, false), S::augmented_arc_length);
}

TEST(IncrementStrategy, ForcedSubstepsSplitTheOrdinaryAttemptOnly) {
    // With default switches the strategy can change only through the last argument, the forced
    // substep count, where 0 leaves the ordinary attempt whole.
    const SpringContinuationSwitches none;
    const StepStrategy plain = step_strategy_of(none, false, 0);
    EXPECT_EQ(plain.strategy, S::ordinary_newton);
    EXPECT_EQ(plain.mode.substeps, 1);
    const StepStrategy three = step_strategy_of(none, false, 3);
    EXPECT_EQ(three.strategy, S::eta_substeps);
    EXPECT_TRUE(three.mode.eta_substeps);
    EXPECT_EQ(three.mode.substeps, 3);
    // A forced count meets the same ceiling as the eta subdivisions: 100 becomes 64.
    EXPECT_EQ(step_strategy_of(none, false, 100).mode.substeps, 64);
    // Following the whole step takes precedence over a forced count, so the 3 does not turn this
    // into eta_substeps.
    EXPECT_EQ(step_strategy_of(none, true, 3).strategy, S::whole_step_arc_length);
}
