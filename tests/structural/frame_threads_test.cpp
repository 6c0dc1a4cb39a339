// The stiffness of a frame of beams, trusses and membranes assembled on one
// thread and on four: the same triplet list, entry for entry.
#include <gtest/gtest.h>
#include <omp.h>

#include "assembly/affine_constraints.hpp"
#include "assembly/triplet_assembly.hpp"
#include "model/dof_map.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"

namespace quellarion {
namespace {

// Assembles one small structure twice into separate triplet lists, first on one thread and then on
// four, and compares the lists position by position. The guard object sets the OpenMP thread count
// in its constructor and puts the previous one back in its destructor, so the braces around an
// assembly decide how long its setting lasts. The model and its dof map are built once, before
// both runs, so the thread count is the one input that differs.
class ThreadCount {
public:
    explicit ThreadCount(int n) : previous_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(previous_); }

private:
    int previous_;
};

Model mixed_frame(int n) {
    Model m;
    // Node ids start at 1 and run fastest along i: for n = 5, (1, 2, 3) gives 1 + 1 + 5 * (2 + 15)
    // = 87.
    auto id = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) m.nodes[id(i, j, k)] = {1.0 * i, 1.1 * j, 0.9 * k};
    std::int32_t e = 0;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                Element b;
                b.type = (i + j + k) % 2 ? "B31" : "B33";
                b.nodes = {id(i, j, k), id(i + 1, j, k)};
                m.elements[++e] = b;
                m.elsets["BEAMS"].push_back(e);
                // The last row has no neighbour at j + 1 and gets beams alone. For n = 5 that
                // makes 100 beams, 80 bars and 80 membranes.
                if (j + 1 < n) {
                    Element t;
                    t.type = "T3D2";
                    t.nodes = {id(i, j, k), id(i + 1, j + 1, k)};
                    m.elements[++e] = t;
                    m.elsets["BARS"].push_back(e);
                    Element s;
                    s.type = "M3D4";
                    s.nodes = {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k)};
                    m.elements[++e] = s;
                    m.elsets["SKIN"].push_back(e);
                }
            }
    Material steel;
    steel.name = "STEEL";
    steel.youngs_modulus = 210000.0;
    steel.poisson_ratio = 0.3;
    m.materials["STEEL"] = steel;
    for (const char* set : {"BEAMS", "BARS", "SKIN"}) m.section_materials[set] = "STEEL";
    m.section_areas["BEAMS"] = 0.01;
    m.beam_i11["BEAMS"] = 1e-5;
    m.beam_i22["BEAMS"] = 2e-5;
    m.section_areas["BARS"] = 0.002;
    m.section_thicknesses["SKIN"] = 0.01;
    finalize_model_flags(m);
    return m;
}

TEST(FrameAssembly, OneAndFourThreadsGiveTheSameTriplets) {
    const Model m = mixed_frame(5);
    const DofMap map = build_dof_map(m);
    const AffineConstraints none;
    TripletList one, four;
    {
        ThreadCount t(1);
        assemble_sparse_trips(KernelContext{}, m, map, none, one);
    }
    {
        ThreadCount t(4);
        assemble_sparse_trips(KernelContext{}, m, map, none, four);
    }
    ASSERT_EQ(one.size(), four.size());
    // Two empty lists would also agree, so the size must be non-zero.
    ASSERT_GT(one.size(), 0u);
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(one[i].row, four[i].row) << i;
        ASSERT_EQ(one[i].col, four[i].col) << i;
        // Exact equality on doubles: contributions summed in another order could differ in the
        // last bit and would fail here.
        ASSERT_EQ(one[i].value, four[i].value) << i;
    }
}

}  // namespace
}  // namespace quellarion
