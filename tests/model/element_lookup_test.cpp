/*
 * Checks that the material and element set of an element come out the same whether they are found
 * by scanning the model or through a prebuilt index. A scope object publishes the index for one
 * model while it is open, and the lookup functions use it when it is current and has the element,
 * otherwise they scan. The tests run one small model through both paths, then change, replace,
 * copy and share it between threads to pin down when an index may answer. The switch that chooses
 * between the two paths is tested separately.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/has_plastic_material.hpp"
#include "model/element_lookup.hpp"
#include "model/kernel_context.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

// Overlapping sets, names of both cases ("BETA" sorts before "alpha"), a
// section on a missing set, one naming an undefined material, sets without
// sections and an element no set lists.
Model lookup_model() {
    // A set with a section wins over one without, and among several the first by name wins.
    // Element 2 is in alpha and BETA and gets BETA, since capitals sort first. Element 8 is in A0
    // and Z_CONN and gets Z_CONN, because A0 has no section although it sorts earlier. Element 5
    // has no section at all and still reports its set ZED.
    Model m;
    for (std::int32_t id = 1; id <= 8; ++id) m.elements[id].type = "C3D8";
    m.elsets["alpha"] = {1, 2};
    // Id 99 is no element, so building the index must cope with sets that list unknown ids.
    m.elsets["BETA"] = {2, 3, 99};
    m.elsets["gamma"] = {4};
    m.elsets["ZED"] = {5};
    m.elsets["A0"] = {8};
    m.elsets["Z_CONN"] = {7, 8};
    m.section_materials["alpha"] = "alu";  // stored upper-case
    m.section_materials["BETA"] = "STEEL";
    // The material does not exist, so element 4 has none but still reports gamma as its set.
    m.section_materials["gamma"] = "NOPE";
    m.section_materials["NOSET"] = "STEEL";
    m.connector_section_materials["Z_CONN"] = "x";
    // No element uses AAA, which sorts first, so a lookup that wrongly fell back to the first
    // material would be noticed.
    m.materials["AAA"].youngs_modulus = 1.0;
    m.materials["ALU"].youngs_modulus = 70.0;
    m.materials["STEEL"].youngs_modulus = 200.0;
    return m;
}

struct Expected {
    std::int32_t id;
    const char* material;  // nullptr: no material
    const char* elset;
};

// The last row is an id that is not an element: it must give no material and an empty set name
// rather than an error.
const Expected kExpected[] = {
    {1, "ALU", "alpha"}, {2, "STEEL", "BETA"}, {3, "STEEL", "BETA"}, {4, nullptr, "gamma"},
    {5, nullptr, "ZED"}, {6, nullptr, ""},     {7, nullptr, "Z_CONN"}, {8, nullptr, "Z_CONN"},
    {9, nullptr, ""},
};

std::optional<std::string> material_name(const Model& m, std::int32_t id) {
    // The address serves only as a marker that no material can have. It is never dereferenced, and
    // it shows whether a failed lookup wrote to the out pointer.
    const Material* sentinel = reinterpret_cast<const Material*>(&m);
    const Material* mat = sentinel;
    if (!try_material_of_element(m, id, mat)) {
        EXPECT_EQ(mat, sentinel) << "out pointer touched for " << id;
        return std::nullopt;
    }
    for (const auto& [name, value] : m.materials) {
        // Comparing addresses instead of values proves that the result points into this model's
        // own map and not into a copy.
        if (&value == mat) return name;
    }
    return std::string("<foreign pointer>");
}

void expect_all(const Model& m) {
    for (const Expected& e : kExpected) {
        const auto got = material_name(m, e.id);
        if (e.material) {
            EXPECT_EQ(got.value_or("<none>"), e.material) << "element " << e.id;
        } else {
            // Reading *got is valid here because the message is only built when the check fails,
            // that is, when a value is present.
            EXPECT_FALSE(got.has_value()) << "element " << e.id << " got " << *got;
        }
        EXPECT_EQ(elset_of_element(m, e.id), e.elset) << "element " << e.id;
    }
}

// A context whose model record carries the given element_lookup word.
struct LookupSwitch {
    // The context keeps a pointer to the switches member of the same object, so setting the word
    // in the body is still seen through it. A copied object would keep pointing at the original's
    // switches.
    explicit LookupSwitch(WordSwitch word) { switches.element_lookup = std::move(word); }
    ModelSwitches switches;
    KernelContext ctx{&switches};
};

TEST(ElementLookup, ScanAndIndexGiveTheSameAnswers) {
    const Model m = lookup_model();
    ASSERT_EQ(current_element_property_index(m), nullptr);
    expect_all(m);  // scan
    {
        ElementPropertyScope scope(m, true);
        ASSERT_NE(scope.index(), nullptr);
        ASSERT_EQ(current_element_property_index(m), scope.index());
        // Every element gets an entry, including element 6, which is in no set.
        EXPECT_EQ(scope.index()->entries.size(), m.elements.size());
        EXPECT_EQ(scope.index()->find(9), nullptr);
        expect_all(m);  // index
    }
    EXPECT_EQ(current_element_property_index(m), nullptr);
    {
        // With false the scope publishes nothing, so the same answers must come from the scan.
        ElementPropertyScope scope(m, false);
        EXPECT_EQ(scope.index(), nullptr);
        expect_all(m);
    }
}

TEST(ElementLookup, ElementAddedAfterBuildFallsBackToScan) {
    Model m = lookup_model();
    ElementPropertyScope scope(m, true);
    // The open index is not updated by this. The missing entry must lead to a scan, not to the
    // answer that the element has no material.
    m.elements[20].type = "C3D8";
    m.elsets["BETA"].push_back(20);
    EXPECT_EQ(scope.index()->find(20), nullptr);
    EXPECT_EQ(material_name(m, 20).value_or(""), "STEEL");
    EXPECT_EQ(elset_of_element(m, 20), "BETA");
}

TEST(ElementLookup, SwitchAcceptsOnlyIndexAndScan) {
    Model m = lookup_model();
    // Without a switch the index is the default.
    EXPECT_TRUE(use_element_property_index(KernelContext{}, m));  // no switch set
    const struct {
        WordSwitch word;
        bool uses_index;
    } cases[] = {
        {{"index", ""}, true},
        {{"scan", ""}, false},
    };
    for (const auto& c : cases) {
        const LookupSwitch on(c.word);
        EXPECT_EQ(use_element_property_index(on.ctx, m), c.uses_index) << c.word.word;
        // Geometric nonlinearity rules the index out even when the word asks for it.
        m.nlgeom = true;
        EXPECT_FALSE(use_element_property_index(on.ctx, m)) << c.word.word;  // "index" does not force it
        m.nlgeom = false;
    }
    // The word is compared exactly, so another case or a trailing space is rejected, and the
    // exception carries the text stored beside the word.
    for (const char* bad : {"INDEX", "Index", "scan ", "0", "none"}) {
        const LookupSwitch on(WordSwitch{bad, "QLR_ELEMENT_LOOKUP只能为index或scan"});
        try {
            use_element_property_index(on.ctx, m);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "QLR_ELEMENT_LOOKUP只能为index或scan");
        }
    }
}

TEST(ElementLookup, PlasticMaterialInUseKeepsTheScan) {
    Model m = lookup_model();
    EXPECT_FALSE(has_plastic_material(Model{}));
    m.materials["AAA"].inelastic = true;
    // A material counts as plastic only if it is flagged inelastic, has a curve and is used by
    // some element. The steps below add these conditions one at a time, and the index is given up
    // only once all three hold.
    m.materials["AAA"].plastic_points.push_back({100.0, 0.0, 0.0});
    EXPECT_FALSE(has_plastic_material(m));  // no element uses AAA
    EXPECT_TRUE(use_element_property_index(KernelContext{}, m));
    m.materials["STEEL"].inelastic = true;
    EXPECT_FALSE(has_plastic_material(m));  // inelastic but without a curve
    m.materials["STEEL"].plastic_points.push_back({200.0, 0.0, 0.0});
    EXPECT_TRUE(has_plastic_material(m));
    EXPECT_FALSE(use_element_property_index(KernelContext{}, m));
}

// A model assigned anew in place keeps its address; an open scope's index of
// the former contents must not answer for it (its pointers name strings of the
// old maps). Lookups fall back to the scan until a new scope indexes it again.
TEST(ElementLookup, ModelAssignedInPlaceIsNotAnsweredFromTheOldIndex) {
    Model m = lookup_model();
    Model other;
    other.elements[1].type = "C3D8";
    other.elements[2].type = "C3D8";
    other.elsets["S"] = {1};
    other.section_materials["S"] = "STEEL";
    other.materials["STEEL"].youngs_modulus = 200.0;

    for (bool by_move : {false, true}) {
        // Restores the first contents, since the previous pass left the other model in m. Element
        // 1 is then ALU before the assignment and STEEL after it, so a stale answer cannot go
        // unnoticed.
        m = lookup_model();
        ElementPropertyScope scope(m, true);
        ASSERT_NE(current_element_property_index(m), nullptr);
        EXPECT_EQ(material_name(m, 1).value_or("<none>"), "ALU");
        if (by_move) {
            // Moving from a copy keeps `other` intact.
            Model moved = other;
            m = std::move(moved);
        } else {
            m = other;
        }
        EXPECT_EQ(current_element_property_index(m), nullptr) << "by_move=" << by_move;
        EXPECT_EQ(material_name(m, 1).value_or("<none>"), "STEEL") << "by_move=" << by_move;
        EXPECT_EQ(elset_of_element(m, 1), "S");
        EXPECT_FALSE(material_name(m, 2).has_value());
        EXPECT_EQ(elset_of_element(m, 2), "");
        {
            // The outer scope is still open but its index no longer counts, so this one has to
            // build its own, with 2 entries instead of 8.
            ElementPropertyScope inner(m, true);
            const ElementPropertyIndex* index = current_element_property_index(m);
            ASSERT_NE(index, nullptr);
            EXPECT_EQ(index->entries.size(), 2u);
            EXPECT_EQ(material_name(m, 1).value_or("<none>"), "STEEL");
        }
    }
    // A copy is a model of its own: it never shares the original's index.
    ElementPropertyScope scope(m, true);
    const Model copy = m;
    EXPECT_EQ(current_element_property_index(copy), nullptr);
    EXPECT_NE(current_element_property_index(m), nullptr);
}

// Ids too scattered for a position table are found by search; both kinds of
// index give the scan's material and set for every element and for ids that
// are not elements.
TEST(ElementLookup, ScatteredIdsGiveTheScansAnswers) {
    for (const std::int32_t stride : {1, 1000003}) {
        const Model compact = lookup_model();
        Model m;
        // Stride 1 keeps the ids as they are; the large stride sends 8 to 7000022 and 99 to
        // 99000297, which still fits 32 bits. Order is preserved.
        const auto moved = [stride](std::int32_t id) { return id == 99 ? 99 * stride : (id - 1) * stride + 1; };
        for (const auto& [id, e] : compact.elements) m.elements[moved(id)] = e;
        for (const auto& [name, ids] : compact.elsets)
            for (std::int32_t id : ids) m.elsets[name].push_back(moved(id));
        m.section_materials = compact.section_materials;
        m.connector_section_materials = compact.connector_section_materials;
        m.materials = compact.materials;
        std::vector<std::int32_t> probes;
        for (std::int32_t id = 0; id <= 10; ++id) probes.push_back(moved(id));
        // With the large stride this is 2000008, an id in the gap just after an element; with
        // stride 1 it is simply element 4.
        probes.push_back(moved(3) + 1);
        std::vector<std::pair<std::optional<std::string>, std::string>> scanned;
        // These answers must be collected before the scope opens, while lookups still scan, or the
        // index would be compared with itself.
        for (std::int32_t id : probes) scanned.emplace_back(material_name(m, id), elset_of_element(m, id));
        const ElementPropertyScope scope(m, true);
        ASSERT_NE(scope.index(), nullptr);
        for (std::size_t k = 0; k < probes.size(); ++k) {
            EXPECT_EQ(material_name(m, probes[k]), scanned[k].first) << "stride " << stride << " id " << probes[k];
            EXPECT_EQ(elset_of_element(m, probes[k]), scanned[k].second) << "stride " << stride << " id " << probes[k];
        }
    }
}

TEST(ElementLookup, EveryOpenMpThreadSeesTheScopesIndexAndAgrees) {
    const Model m = lookup_model();
    const Model other = m;  // a copy starts without an index
    ElementPropertyScope scope(m, true);
    ASSERT_NE(scope.index(), nullptr);
    const int threads = 4;
    // Each thread writes only its own slot, and the checks on these counts run after the parallel
    // region. Elements of a vector of int can be written concurrently, unlike those of a vector of
    // bool.
    std::vector<int> seen(threads, 0), wrong(threads, 0), copy_saw_index(threads, 0);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
#pragma omp for schedule(static, 1)
        for (int i = 0; i < 64; ++i) {
            if (current_element_property_index(m) == scope.index()) ++seen[t];
            if (current_element_property_index(other)) copy_saw_index[t] = 1;
            // 64 iterations cover the nine rows at least seven times.
            const Expected& e = kExpected[i % 9];
            const Material* mat = nullptr;
            const bool has = try_material_of_element(m, e.id, mat);
            if (has != (e.material != nullptr) || elset_of_element(m, e.id) != e.elset) {
                ++wrong[t];
            }
            // Having a material is not enough; it must be the very object stored in this model.
            if (has && mat != &m.materials.at(e.material)) ++wrong[t];
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
        EXPECT_EQ(copy_saw_index[t], 0) << "thread " << t;
    }
    // The sum must reach 64 however many threads actually ran: every iteration saw the index
    // opened by the main thread.
    EXPECT_EQ(std::accumulate(seen.begin(), seen.end(), 0), 64);
    EXPECT_EQ(current_element_property_index(m), scope.index());
}

TEST(ElementLookup, ScopesNestAndRestore) {
    const Model m = lookup_model();
    const Model copy = m;
    ElementPropertyScope outer(m, true);
    {
        ElementPropertyScope inner(m, true);
        // Closing the inner scope must therefore leave this index in place, as it belongs to the
        // outer one.
        EXPECT_EQ(inner.index(), outer.index());  // reused, not rebuilt
        ElementPropertyScope other(copy, true);
        EXPECT_NE(other.index(), outer.index());
        EXPECT_EQ(other.index()->model, &copy);
        // Opening a scope on the copy must not displace the index of the first model.
        EXPECT_EQ(current_element_property_index(m), outer.index());  // each model keeps its own
        EXPECT_EQ(current_element_property_index(copy), other.index());
    }
    EXPECT_EQ(current_element_property_index(m), outer.index());
}

}  // namespace
}  // namespace quellarion
