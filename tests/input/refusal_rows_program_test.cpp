// The refusal table walked row by row: each row's fixture deck is refused at
// -check (and in the full run) with the row's code, keyword and parameter, a
// fixed piece of its text, at the line of the card the frame names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/program_refusal_support.hpp"
#include "input/checks/refusal_table.hpp"
#include "results/program_test_support.hpp"

namespace quellarion {
namespace {

namespace fs = std::filesystem;

const fs::path kDecks = fs::path(QLR_TEST_DECKS) / "refusals";

// Row deck -> the line the refusal names.
const std::map<std::string, int> kFixtureLines = {
    {"expansion_nlgeom", 16},
    {"c3d8i_nlgeom_plastic", 11},
    {"model_change_nlgeom", 24},
    {"model_change_missing_set", 24},
    {"model_change_element_type", 24},
    {"model_change_material", 27},
    {"model_change_initial_stress", 26},
    {"perturbation_steps", 26},
    {"perturbation_nonlinear_material", 19},
    {"perturbation_nlgeom", 17},
    {"perturbation_contact", 45},
    {"stabilize_nlgeom", 18},
    {"stabilize_contact", 46},
    {"stabilize_factor", 18},
    {"visco_contact", 46},
    {"visco_nlgeom_temperature", 27},
    {"viscoelastic_nlgeom", 16},
    {"creep_contact", 36},
    {"viscoelastic_contact", 36},
    {"nonlinear_connector_nlgeom", 13},
    {"nonlinear_connector_contact", 13},
    {"nonlinear_connector_step", 13},
    {"connector_stop_nlgeom", 14},
    {"connector_stop_step", 14},
    {"connector_node_a_rotation", 9},
    {"clearance_nlgeom_material", 46},
    {"mullins_material", 16},
    {"mullins_contact", 36},
    {"mullins_element_type", 16},
    {"creep_without_cetol", 16},
    {"hyperelastic_c3d8r_ratio", 14},
    {"initial_stress_beyond_yield", 27},
    {"hybrid_c3d8ih", 11},
    {"hybrid_tet_after_brick", 16},
    {"hybrid_c3d10h_hyperelastic", 13},
    {"hybrid_c3d8h_nlgeom", 11},
    {"plastic_wedge_after_brick", 24},
    {"nlgeom_step", 6},
    {"creep_and_viscoelastic", 16},
    {"creep_with_plasticity", 19},
    {"creep_element_type", 16},
    {"model_change_contact", 50},
    {"connector_stop_contact", 54},
    {"nonlinear_connector_reference", 12},
    {"bushing_reference", 17},
    {"cohesive_finite_sliding", 42},
    {"cohesive_adjust", 42},
    {"cohesive_overclosure", 43},
    {"cohesive_step", 42},
    {"cohesive_element_type", 42},
    {"clearance_element_type", 41},
    {"composite_contact", 51},
    {"composite_s3", 15},
    {"cyclic_symmetry_nlgeom", 25},
    {"cyclic_symmetry_shell", 29},
    {"beam_profile_plastic", 15},
    {"beam_profile_plane_asymmetric", 12},
    {"beam_profile_nlgeom", 12},
    {"beam_profile_kinked", 14},
    {"release_contact", 54},
    {"release_general_section", 17},
    {"hyperfoam_temperature_change", 18},
    {"hyperfoam_interpolated_ratio", 16},
    {"unsymmetric_layup", 14},
    {"cpe4i_contact", 13},
    {"cps4i_contact", 13},
    {"incompatible_plane_material", 9},
};

// Rows that cannot have a fixture: a refusal raised before the table takes
// every deck that would reach them. *CONNECTOR DAMPING is refused outside a
// plain linear step, and a table or a stop is not one; a CPE4I or CPS4I under NLGEOM is taken by the row of the
// plane types under NLGEOM (nlgeom_step), which comes first in the table.
const std::set<std::string> kWithoutFixture = {
    "nonlinear_connector_damping",
    "connector_stop_damping",
    "incompatible_plane_nlgeom",
};

// The word a fixture puts into a row's parameter where the row leaves one open.
const std::map<std::string, std::string> kParameterWords = {
    {"beam_profile_plane_asymmetric", "BOX"},
    {"beam_profile_kinked", "I"},
};

// The longest piece of the text that no item fills in.
std::string fixed_piece(const std::string& text) {
    std::string best;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t at = text.find("{}", from);
        const std::string piece = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (piece.size() > best.size()) best = piece;
        if (at == std::string::npos) break;
        from = at + 2;
    }
    return best;
}

class RefusalRows : public qlr_test::ProgramTest {};

TEST_F(RefusalRows, EachRowsDeckIsRefusedAtCheckWithItsCodeKeywordAndLine) {
    struct Case {
        std::string deck, code, keyword, parameter, detail;
        int line;
    };
    std::vector<Case> owned;
    for (const RefusalRow& row : refusal_table()) {
        const auto line = kFixtureLines.find(row.deck);
        if (line == kFixtureLines.end()) continue;
        std::string parameter = row.parameter;
        if (const std::size_t open = parameter.find("{}"); open != std::string::npos) {
            const auto word = kParameterWords.find(row.deck);
            ASSERT_NE(word, kParameterWords.end()) << row.deck;
            parameter.replace(open, 2, word->second);
        }
        EXPECT_EQ(parameter.find("{}"), std::string::npos) << row.deck;
        owned.push_back({row.deck, input_error_code_name(row.code), row.keyword, parameter, fixed_piece(row.text),
                         line->second});
    }
    ASSERT_EQ(owned.size(), kFixtureLines.size());
    std::vector<qlr_test::DeckRefusal> cases;
    for (const Case& c : owned)
        cases.push_back({c.deck.c_str(), c.code.c_str(), c.keyword.c_str(), c.parameter.c_str(), c.line,
                         c.detail.c_str()});
    qlr_test::expect_decks_refused(dir, kDecks, cases);
}

// Every row names its own fixture, and has it unless it is listed as without.
TEST(RefusalRowsTable, EachRowHasItsFixtureOrIsListedWithout) {
    std::set<std::string> decks;
    for (const RefusalRow& row : refusal_table()) {
        SCOPED_TRACE(row.deck);
        EXPECT_TRUE(decks.insert(row.deck).second) << "two rows name one deck";
        const bool listed = kWithoutFixture.count(row.deck) != 0;
        EXPECT_NE(listed, kFixtureLines.count(row.deck) != 0);
        EXPECT_EQ(fs::exists(kDecks / (std::string(row.deck) + ".inp")), !listed);
    }
    for (const std::string& deck : kWithoutFixture) EXPECT_EQ(decks.count(deck), 1u) << deck;
    for (const auto& [deck, word] : kParameterWords) EXPECT_EQ(kFixtureLines.count(deck), 1u) << deck;
}

}  // namespace
}  // namespace quellarion
