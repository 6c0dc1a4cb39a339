/*
 * Checks how set data becomes lists of ids, from the text of a data line up to a name used by
 * another keyword. read_raw_set stores members as text tokens and writes out GENERATE ranges
 * within an allowance, and expand_set turns those tokens into ids, following nested sets among the
 * raw sets and the finished model sets. The resolve functions look a name up in a model and its
 * raw sets, and differ in what they do with a name they cannot find. Small builders supply the
 * sets and the model, and refusals are compared by their message text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <unordered_set>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/resolution/sets.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using Ids = std::vector<std::int32_t>;

// Only runtime_error is turned into text; an exception of another kind leaves the helper and fails
// the test. The fixed return text makes a missing refusal show up as a plain mismatch.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Ranges are stored as text like listed members, so they are converted back to numbers here. No
// allowance is passed, so the default one applies.
Ids generate(const std::vector<std::string>& lines) {
    RawSet raw;
    read_raw_set(lines, true, raw);
    Ids out;
    for (const auto& m : raw.members) out.push_back(std::stoi(m));
    return out;
}

TEST(Sets, ReadRawSetKeepsTokensAndGeneratesRanges) {
    RawSet raw;
    read_raw_set({"1, 2, 'Top',", " sub ,5"}, false, raw);
    EXPECT_EQ(raw.members, (std::vector<std::string>{"1", "2", "'Top'", "sub", "5"}));

    EXPECT_EQ(generate({"1, 5"}), (Ids{1, 2, 3, 4, 5}));
    // The steps give 1, 5, 9 and stop because 13 is past 10. The fourth field has no effect.
    EXPECT_EQ(generate({"1, 10, 4, ignored"}), (Ids{1, 5, 9}));
    EXPECT_EQ(generate({"-3, -1"}), (Ids{-3, -2, -1}));
    EXPECT_EQ(generate({"4, 4"}), (Ids{4}));
    // Bounds written with a fraction are cut to whole numbers, 2.9 to 2 and 4.2 to 4.
    EXPECT_EQ(generate({"2.9, 4.2"}), (Ids{2, 3, 4}));
    // Ending at the int limit must stop instead of wrapping around.
    EXPECT_EQ(generate({"2147483645, 2147483647, 2"}), (Ids{2147483645, 2147483647}));
    EXPECT_EQ(generate({"-2147483648, -2147483647"}), (Ids{INT_MIN, -2147483647}));
}

TEST(Sets, GenerateRefusesRangesWrittenBackwards) {
    EXPECT_EQ(error_of([] { generate({"10, 1, 3"}); }), "GENERATE 起始编号大于结束编号: 10, 1, 3");
    EXPECT_EQ(error_of([] { generate({"10, 1"}); }), "GENERATE 起始编号大于结束编号: 10, 1");
    // This line is wrong in two ways, backwards and with a negative step, and the message about
    // the step wins.
    EXPECT_EQ(error_of([] { generate({"10, 1, -4"}); }), "GENERATE 步长须为正: 10, 1, -4");
    EXPECT_EQ(error_of([] { generate({"1, 10, -1"}); }), "GENERATE 步长须为正: 1, 10, -1");
}

TEST(Sets, GenerateCostFollowsTheModelNotTheNumbersWritten) {
    // The allowance is passed by reference, so what one call spends is missing in the next.
    const auto count = [](const std::vector<std::string>& lines, GenerateAllowance& a) {
        RawSet raw;
        read_raw_set(lines, true, raw, a);
        return raw.members.size();
    };
    GenerateAllowance a;
    a.model_ids = 50;
    a.spare = 100;
    // Up to the model's own count is free, however often it is written.
    EXPECT_EQ(count({"1, 50", "1, 50", "1, 500, 10"}, a), 150u);
    // Each of the three lines yields 50 numbers, the last one 1, 11, up to 491. It is the count
    // that is held against the model's 50 ids, not the highest number written, so nothing is
    // spent.
    EXPECT_EQ(a.spare, 100u);
    // Larger ranges share the spare of the deck.
    EXPECT_EQ(count({"1, 60"}, a), 60u);
    // A range above 50 is charged in full, not just for its excess: 100 - 60 leaves 40.
    EXPECT_EQ(a.spare, 40u);
    EXPECT_EQ(error_of([&] { count({"1, 60"}, a); }), "GENERATE 范围过大: 1, 60（60 个编号，模型现有 50 个）");
    // The refused range needed 60 with 40 left, and a refusal spends nothing.
    EXPECT_EQ(a.spare, 40u);
    // The deck's default spare refuses a range of two thousand million at once.
    EXPECT_EQ(error_of([] { generate({"1, 2000000000, 1"}); }),
              "GENERATE 范围过大: 1, 2000000000, 1（2000000000 个编号，模型现有 0 个）");
    // The full int range holds 4294967296 numbers, more than 32 bits can count, so the size has to
    // be worked out in a wider type.
    EXPECT_EQ(error_of([] { generate({"-2147483648, 2147483647"}); }),
              "GENERATE 范围过大: -2147483648, 2147483647（4294967296 个编号，模型现有 0 个）");
}

TEST(Sets, GenerateRefusesAZeroStepAndUnreadableLines) {
    EXPECT_EQ(error_of([] { generate({"1, 5, 0"}); }), "generate step 为 0");
    // The step is cut to a whole number before the test for zero, so 0.4 is refused like 0.
    EXPECT_EQ(error_of([] { generate({"1, 5, 0.4"}); }), "generate step 为 0");
    for (const char* bad : {"a, 5", "1, b", "1, 5, c", "7"}) {
        // The valid first line shows that later lines are checked too. rfind with position 0 tests
        // only whether the message starts with the prefix. The lone "7" fails because a range
        // needs an end.
        EXPECT_EQ(error_of([&] { generate({"1, 2", bad}); }).rfind("generate 数据无法解析: ", 0), 0u)
            << bad;
    }
}

// Names become keys exactly as written here, so they are given in upper case, which is how the
// lookups below find them from lower-case text.
RawSetMap raw_of(std::initializer_list<std::pair<const char*, std::vector<std::string>>> sets) {
    RawSetMap out;
    for (const auto& [name, members] : sets) out[name].members = members;
    return out;
}

TEST(Sets, ExpandSetNestsForwardAndDropsRepeats) {
    // OUTER names INNER, which is only "defined later" in deck order: raw sets
    // are expanded on request, so order does not matter.
    RawSetMap raw = raw_of({{"OUTER", {"3", "inner", "\"MODEL\"", "3", "1"}},
                            {"INNER", {"1", "2", "3"}},
                            {"SELF", {"1", "SELF"}},
                            {"A", {"B"}},
                            {"B", {"a"}},
                            {"EDGE", {"2D_EDGE"}},
                            {"BIG", {"99999999999"}},
                            {"PLATE", {"1"}}});
    // OUTER expands to 3, then 1 and 2 from INNER, then 7 from MODEL. Later repeats are dropped
    // and first appearances keep their order, so nothing is sorted.
    IdSetMap model_sets{{"MODEL", {7, 2}}, {"PLATE", {50}}};
    std::unordered_set<std::string> visiting;
    // A finished model set wins over a raw set of the same name.
    EXPECT_EQ(expand_set(raw, "OUTER", visiting, &model_sets), (Ids{3, 1, 2, 7}));
    EXPECT_EQ(expand_set(raw, "plate", visiting, &model_sets), (Ids{50}));
    EXPECT_EQ(expand_set(raw, "inner", visiting, nullptr), (Ids{1, 2, 3}));
    // visiting holds the names being expanded. One left behind would make a later expansion of
    // that set look like a cycle.
    EXPECT_TRUE(visiting.empty());

    // Each failing call gets its own visiting set, so whatever a throwing expansion leaves in it
    // cannot affect the next case.
    auto fails = [&](const char* name) {
        std::unordered_set<std::string> v;
        return error_of([&] { expand_set(raw, name, v, &model_sets); });
    };
    EXPECT_EQ(fails("SELF"), "集合循环引用: SELF");
    // Through a name differing only in case the cycle is found one level later.
    EXPECT_EQ(fails("A"), "集合循环引用: B");
    EXPECT_EQ(fails("NONE"), "未知集合: NONE");
    // A member is an id only when the whole token is an integer.
    EXPECT_EQ(fails("EDGE"), "集合成员未知: 2D_EDGE");
    // All digits, but too large for a 32-bit id, so it is refused rather than wrapped.
    EXPECT_EQ(fails("BIG"), "集合成员未知: 99999999999");
}

// A member written as digits is an id unless a set bears that name: the set
// wins, whether it is still raw or already made, in any nesting.
TEST(Sets, DigitNamedSetsWinOverIds) {
    // "0003" is the same id as "3", so repeats are judged by value and not by spelling.
    const RawSetMap plain = raw_of({{"S", {"5", "3", "5", "0003", "3", "123456789"}}});
    std::unordered_set<std::string> visiting;
    EXPECT_EQ(expand_set(plain, "S", visiting, nullptr), (Ids{5, 3, 123456789}));

    const RawSetMap raw = raw_of({{"S", {"5", "7", "12"}}, {"7", {"70", "71"}}, {"T", {"S", "1"}}});
    const IdSetMap made{{"12", {120}}};
    EXPECT_EQ(expand_set(raw, "S", visiting, &made), (Ids{5, 70, 71, 120}));
    EXPECT_EQ(expand_set(raw, "T", visiting, &made), (Ids{5, 70, 71, 120, 1}));
    // Without the finished sets nothing bears the name 12, so it falls back to the id 12, while 7
    // is still found among the raw sets.
    EXPECT_EQ(expand_set(raw, "S", visiting, nullptr), (Ids{5, 70, 71, 12}));
    EXPECT_TRUE(visiting.empty());
}

// Ids are inserted out of order so that the tests can see whole-model results come back sorted.
// FIX exists under two qualifiers to make the suffix lookup choose.
Model set_model() {
    Model m;
    for (std::int32_t id : {4, 1, 9}) m.nodes[id] = {0, 0, 0};
    for (std::int32_t id : {30, 10, 20}) m.elements[id].type = "C3D8";
    m.nsets["TOP"] = {1, 4};
    m.nsets["PART-1.FIX"] = {9};
    m.nsets["B.FIX"] = {4};
    m.elsets["SOLID"] = {10, 20};
    m.elsets["INST.SIDE"] = {30};
    return m;
}

TEST(Sets, ResolveNsetOrder) {
    const Model m = set_model();
    const RawSetMap raw = raw_of({{"LATER", {"TOP", "9"}}, {"ALL", {"1"}}});
    EXPECT_EQ(resolve_nset(m, raw, "top"), (Ids{1, 4}));
    EXPECT_EQ(resolve_nset(m, raw, " 'TOP' "), (Ids{1, 4}));
    EXPECT_EQ(resolve_nset(m, raw, "later"), (Ids{1, 4, 9}));
    EXPECT_EQ(resolve_nset(m, raw, "all"), (Ids{1}));  // a raw set of that name wins
    for (const char* alias : {"ALL_NODE", "allnodes", "SET_ALL", "ALLNODE"}) {
        EXPECT_EQ(resolve_nset(m, raw, alias), (Ids{1, 4, 9})) << alias;
    }
    EXPECT_EQ(resolve_nset(m, raw, "123"), (Ids{123}));  // need not exist
    EXPECT_EQ(resolve_nset(m, raw, "fix"), (Ids{4}));    // suffix: "B.FIX" sorts first
    // The quotes are stripped before the lookup and are missing from the message. The leading 2 is
    // not taken for node 2.
    EXPECT_EQ(error_of([&] { resolve_nset(m, raw, "'2D_EDGE'"); }), "未知节点集或节点: 2D_EDGE");
    // With no nodes the alias ALL is refused instead of giving an empty list.
    EXPECT_EQ(error_of([&] { resolve_nset(Model{}, {}, "ALL"); }), "未知节点集或节点: ALL");
}

TEST(Sets, ResolveElsetOrder) {
    const Model m = set_model();
    const RawSetMap raw = raw_of({{"MORE", {"SOLID", "30"}}, {"PLATE", {"10"}}});
    // An empty name stands for all elements, while the word ALL, accepted for nodes, is unknown
    // here.
    EXPECT_EQ(resolve_elset(m, raw, ""), (Ids{10, 20, 30}));
    EXPECT_EQ(resolve_elset(m, raw, "solid"), (Ids{10, 20}));
    EXPECT_EQ(resolve_elset(m, raw, "More"), (Ids{10, 20, 30}));
    EXPECT_EQ(resolve_elset(m, raw, "77"), (Ids{77}));
    // Instance-qualified names reach sets stored without the qualifier.
    EXPECT_EQ(resolve_elset(m, raw, "Part-1.Solid"), (Ids{10, 20}));
    // Dropping the qualifier works for sets that are still raw as well.
    EXPECT_EQ(resolve_elset(m, raw, "Part-1.plate"), (Ids{10}));
    EXPECT_EQ(resolve_elset(m, raw, "side"), (Ids{30}));
    EXPECT_EQ(error_of([&] { resolve_elset(m, raw, "3D_BODY"); }), "未知单元集或单元: 3D_BODY");
    EXPECT_EQ(error_of([&] { resolve_elset(m, raw, "ALL"); }), "未知单元集或单元: ALL");
}

TEST(Sets, InstanceNodesAndNodeReferences) {
    const Model m = set_model();
    // The inner map leads from a node number within the instance to its number in the model, 5 to
    // 105.
    const InstanceIdMaps inst{{"PART-1", {{5, 105}, {6, 106}}}};
    // A plain number is returned as it is, without asking the instance maps.
    EXPECT_EQ(resolve_inst_node(inst, "42"), 42);
    EXPECT_EQ(resolve_inst_node(inst, "Part-1.5"), 105);
    EXPECT_EQ(resolve_inst_node(inst, "\"part-1.6\""), 106);
    EXPECT_EQ(error_of([&] { resolve_inst_node(inst, "NODOT"); }), "无法解析节点: NODOT");
    EXPECT_EQ(error_of([&] { resolve_inst_node(inst, "PART-1.X"); }), "无法解析节点: PART-1.X");
    EXPECT_EQ(error_of([&] { resolve_inst_node(inst, "PART-1.7"); }),
              "未知 instance 节点: PART-1.7");
    EXPECT_EQ(error_of([&] { resolve_inst_node(inst, "OTHER.5"); }), "未知 instance 节点: OTHER.5");

    EXPECT_EQ(resolve_node_reference(m, {}, inst, "TOP"), (Ids{1, 4}));
    EXPECT_EQ(resolve_node_reference(m, {}, inst, "17"), (Ids{17}));
    EXPECT_EQ(resolve_node_reference(m, {}, inst, "PART-1.6"), (Ids{106}));
    // Unlike resolve_nset, an unknown name gives an empty list here and no exception, so a caller
    // has to test for empty.
    EXPECT_EQ(resolve_node_reference(m, {}, inst, "UNDEFINED"), (Ids{}));
    EXPECT_EQ(resolve_node_reference(m, {}, inst, "2D_EDGE"), (Ids{}));
}

}  // namespace
}  // namespace quellarion
