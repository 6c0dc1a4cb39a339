/*
 * Smooths the shell director at an element's corners by summing the unit normals of the flat
 * elements that meet there. A table from node to normals is built on the first call for a model
 * and kept in one static cache behind a mutex; later calls with the same model address and
 * generation reuse it. Callers hold the table through a shared pointer, so a rebuild for another
 * model does not take it away while it is being read.
 */
#include "structural/shell_corner_normals.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "model/element_traits.hpp"
#include "model/model.hpp"

namespace quellarion {

namespace {

using V3 = std::array<double, 3>;

bool flat_normal(const Model& model, const Element& e, V3& n) {
    const std::size_t k = e.nodes.size();
    if (k != 3 && k != 4) return false;
    std::vector<V3> X;
    for (std::int32_t id : e.nodes) X.push_back(model.nodes.at(id));
    V3 a, b;
    for (int j = 0; j < 3; ++j) {
        // A quadrilateral takes the cross product of its diagonals, which gives one mean normal
        // even when the four corners are not in a plane; a triangle takes two edges from its first
        // corner.
        a[j] = k == 4 ? X[2][j] - X[0][j] : X[1][j] - X[0][j];
        b[j] = k == 4 ? X[3][j] - X[1][j] : X[2][j] - X[0][j];
    }
    const V3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Written as a negated comparison so that a NaN length is refused along with a vanishing one.
    if (!(l > 1e-30)) return false;
    n = {c[0] / l, c[1] / l, c[2] / l};
    return true;
}

using NodeLists = std::map<std::int32_t, std::vector<std::pair<std::int32_t, V3>>>;

// Built whole and then published, keyed by the model's identity and its
// generation: a model assigned anew at the same address is never answered
// from the lists of its former contents, and a failed build leaves no
// half-filled lists behind.
struct Cache {
    const Model* model = nullptr;
    std::uint64_t generation = 0;
    std::shared_ptr<const NodeLists> lists;
};

std::shared_ptr<const NodeLists> lists_for(const Model& model) {
    static std::mutex mtx;
    static Cache cache;
    std::lock_guard<std::mutex> lock(mtx);
    if (cache.lists && cache.model == &model && cache.generation == model.generation.value())
        return cache.lists;
    auto built = std::make_shared<NodeLists>();
    for (const auto& [id, e] : model.elements) {
        if (!traits_of(e).is_one_of(ElementKind::S4, ElementKind::S4R, ElementKind::S3, ElementKind::S3R)) continue;
        V3 n;
        if (!flat_normal(model, e, n)) continue;
        for (std::int32_t node : e.nodes) (*built)[node].push_back({id, n});
    }
    cache.model = &model;
    cache.generation = model.generation.value();
    cache.lists = built;
    return cache.lists;
}

}  // namespace

std::array<V3, 4> s4_averaged_corner_normals(const Model& model, const Element& element) {
    const std::shared_ptr<const NodeLists> lists = lists_for(model);
    V3 own{0.0, 0.0, 0.0};
    // With a zero own normal each dot product below is zero, so no neighbour passes the angle test
    // and the corners come out as zero vectors.
    if (!flat_normal(model, element, own)) own = {0.0, 0.0, 0.0};
    std::array<V3, 4> out{};
    for (std::size_t c = 0; c < 4 && c < element.nodes.size(); ++c) {
        out[c] = own;
        const auto it = lists->find(element.nodes[c]);
        if (it == lists->end()) continue;
        V3 sum{0.0, 0.0, 0.0};
        bool any = false;
        for (const auto& [id, n] : it->second) {
            const double l = n[0] * own[0] + n[1] * own[1] + n[2] * own[2];
            // The limit is cos 20 degrees. A neighbour with l = -0.95 passes and is added with its
            // sign turned; one with l = 0.90 lies about 26 degrees off and is left out, which
            // keeps a fold sharp.
            if (std::abs(l) < 0.9396926207859084) continue;
            const double s = l < 0.0 ? -1.0 : 1.0;
            for (int j = 0; j < 3; ++j) sum[j] += s * n[j];
            any = true;
        }
        const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        if (any && len > 1e-30) out[c] = {sum[0] / len, sum[1] / len, sum[2] / len};
    }
    return out;
}

}  // namespace quellarion
