#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "input/deck/definition_lines.hpp"

namespace quellarion {
namespace {

// The same answers as a hash map, for ids in ascending runs, steps back,
// repeats of old and of recent ids, and negative ids; the kept line changed
// through the returned pointer, as a repeated node does.
TEST(DefinitionLines, AnswersAsAHashMapDoes) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 30; ++trial) {
        DefinitionLines lines;
        std::unordered_map<std::int32_t, std::size_t> expected;
        std::uniform_int_distribution<int> kind(0, 9), jump(1, 4), back(-50, -1);
        std::int32_t id = -20;
        for (std::size_t line = 0; line < 2000; ++line) {
            const int k = kind(random);
            const std::int32_t asked = k < 6 ? (id += jump(random)) : (k < 9 ? id + back(random) : id);
            if (line % 100 == 0) lines.reserve(100);
            const auto [kept, fresh] = lines.try_emplace(asked, line);
            const auto [it, inserted] = expected.try_emplace(asked, line);
            ASSERT_EQ(fresh, inserted) << "trial " << trial << " id " << asked;
            ASSERT_EQ(*kept, it->second) << "trial " << trial << " id " << asked;
            if (!fresh && line % 3 == 0) *kept = it->second = line;
        }
    }
}

}  // namespace
}  // namespace quellarion
