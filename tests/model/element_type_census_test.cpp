/*
 * Checks the summary taken from a model's elements: the sorted list of distinct type names, the
 * queries on it, and the flags for hybrid elements and released ends. The type test compares the
 * census with a std::set built from the same input. The flag test marks one element of four at
 * each position in turn, so a scan that stops early or skips an element fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/element_type_census.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

// Types in runs and scattered singly, repeated after other types, ids out of
// the order the types were written in: the census holds each type once, in
// order, whatever the position of its only element.
TEST(ElementTypeCensus, HoldsEveryTypeOnceWhereverItsElementsLie) {
    const std::vector<std::vector<std::string>> decks = {
        {},
        {"C3D8"},
        {"C3D8", "C3D8", "S4", "C3D8", "C3D8", "C3D4", "S4", "B31", "C3D8"},
        {"DC3D8", "CPS4", "DC3D8", "CPS4", "DC3D8"},
        {"S4R", "S4", "S4R", "S3", "CONN3D2", "SPRING1", "S3", "S3"},
    };
    for (const auto& types : decks) {
        Model m;
        std::int32_t id = 7;
        // Ids come out as 10, 13, 16 and so on, so the scan cannot count on ids that start at 1 or
        // have no gaps.
        for (const std::string& t : types) m.elements[id += 3].type = t;
        const ElementTypeCensus census = take_element_type_census(m);
        // The set sorts and drops repeats: the third deck becomes B31, C3D4, C3D8, S4.
        const std::set<std::string> expected(types.begin(), types.end());
        EXPECT_EQ(census.types, std::vector<std::string>(expected.begin(), expected.end()));
        for (const char* probe : {"C3D8", "S4", "S4R", "CPS4", "B31", "C3D8R", "", "c3d8"})
            EXPECT_EQ(census.has(probe), expected.count(probe) == 1) << probe;
        // rfind with position 0 matches only at the start, so the deck of DC3D8 and CPS4 gives
        // false although CPS4 contains an S.
        EXPECT_EQ(census.any([](const std::string& t) { return t.rfind("S", 0) == 0; }),
                  std::any_of(expected.begin(), expected.end(), [](const std::string& t) { return t.rfind("S", 0) == 0; }));
        EXPECT_FALSE(census.any_hybrid);
        EXPECT_FALSE(census.any_end_release);
    }
}

TEST(ElementTypeCensus, NotesHybridAndReleasedElementsAnywhere) {
    for (std::int32_t marked = 1; marked <= 4; ++marked) {
        Model m;
        for (std::int32_t id = 1; id <= 4; ++id) m.elements[id].type = "C3D8";
        m.elements[marked].hybrid = true;
        EXPECT_TRUE(take_element_type_census(m).any_hybrid) << marked;
        EXPECT_FALSE(take_element_type_census(m).any_end_release) << marked;
        // A release at either end alone must raise the flag. The fresh model per end keeps the
        // first mark out of the second check.
        for (int end = 0; end < 2; ++end) {
            Model r;
            for (std::int32_t id = 1; id <= 4; ++id) r.elements[id].type = "B31";
            r.elements[marked].end_releases[end] = 4;
            EXPECT_TRUE(take_element_type_census(r).any_end_release) << marked << " end " << end;
            EXPECT_FALSE(take_element_type_census(r).any_hybrid) << marked;
        }
    }
}

}  // namespace
}  // namespace quellarion
