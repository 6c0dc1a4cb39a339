/*
 * Reads face labels and finds the faces of solid, plane and axisymmetric elements that no
 * neighbour covers. The free-face search identifies a face by its sorted node ids, counts each
 * such key over the whole model, then walks the requested elements and keeps the faces counted
 * once. Types absent from the face-count table take no part in the count and have a branch of
 * their own.
 */
#include "input/resolution/element_faces.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "input/deck/deck_lines.hpp"
#include "input/deck/tokens.hpp"
#include "model/element_predicates.hpp"
#include "model/model.hpp"
#include "model/model_queries.hpp"
#include "base/text.hpp"

namespace quellarion {
namespace {

// Leading numeric part as strtod reads it; non-finite or out-of-int values do
// not count (they cannot be a face number).
std::optional<std::int32_t> leading_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it read nothing, so "POS" gives nullopt while "3X" gives
    // 3.
    if (end == text.c_str()) return std::nullopt;
    int out = 0;
    if (!truncate_to_int(v, out)) return std::nullopt;
    return out;
}

using FaceKey = std::vector<std::int32_t>;

// Sorted node ids of a face; nullopt when the face has no nodes or names a
// position outside the element.
std::optional<FaceKey> face_key(const Element& element, std::int32_t face) {
    const std::vector<std::int32_t> local = element_face_local_nodes(element.type, face);
    if (local.empty()) return std::nullopt;
    FaceKey key;
    key.reserve(local.size());
    for (std::int32_t k : local) {
        if (k < 0 || k >= static_cast<std::int32_t>(element.nodes.size())) return std::nullopt;
        key.push_back(element.nodes[k]);
    }
    // Neighbours list a shared face from different start nodes and in opposite directions; sorted,
    // 5 2 9 7 and 7 9 2 5 both become 2 5 7 9.
    std::sort(key.begin(), key.end());
    return key;
}

}  // namespace

std::int32_t parse_face_id(const std::string& label) {
    const std::string u = ascii_upper(label);
    if (u.size() > 1 && (u[0] == 'S' || u[0] == 'P')) {
        if (auto n = leading_number(u.substr(1))) return *n;
    }
    if (auto n = leading_number(label)) return *n;
    return 1;
}

std::int32_t element_num_faces(const std::string& type) {
    const std::string t = ascii_upper(type);
    static const std::map<std::string, std::int32_t> counts = {
        {"C3D8", 6},   {"C3D8R", 6},  {"C3D8I", 6},  {"C3D8RH", 6}, {"C3D8IH", 6},
        {"C3D20", 6},  {"C3D20R", 6}, {"DC3D8", 6},  {"DC3D20", 6}, {"C3D6", 5},
        {"C3D15", 5},  {"DC3D6", 5},  {"DC3D15", 5}, {"C3D4", 4},   {"C3D10", 4},
        {"C3D10M", 4}, {"DC3D4", 4},  {"DC3D10", 4}, {"CPE4", 4},   {"CPE4I", 4},
        {"CPE4R", 4},  {"CPS4", 4},   {"CPS4I", 4},  {"CPS4R", 4},  {"CPS8", 4},
        {"CPS8R", 4},  {"CAX4", 4},   {"CAX4R", 4},  {"CPE3", 3},   {"CPS3", 3},
        {"CAX3", 3},   {"CPS6", 3},   {"CPS6M", 3},
    };
    auto it = counts.find(t);
    // 0 doubles as "no face definitions", which callers test to treat the element as a single
    // face.
    return it == counts.end() ? 0 : it->second;
}

std::vector<std::pair<std::int32_t, std::int32_t>> extract_free_faces_for_elements(
    const Model& model, const std::vector<std::int32_t>& element_ids) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    if (element_ids.empty()) return out;

    // Counted over all elements, not just the listed ones, so a face covered by an unlisted
    // neighbour is not free. Two C3D8 sharing one face give 11 keys, one counted twice, and 5 free
    // faces each.
    std::map<FaceKey, int> counts;
    for (const auto& [id, element] : model.elements) {
        const std::int32_t n = element_num_faces(element.type);
        for (std::int32_t k = 1; k <= n; ++k) {
            if (auto key = face_key(element, k)) ++counts[*key];
        }
    }
    for (std::int32_t id : element_ids) {
        auto it = model.elements.find(id);
        if (it == model.elements.end()) continue;
        const Element& element = it->second;
        const std::int32_t n = element_num_faces(element.type);
        if (n > 0) {
            for (std::int32_t k = 1; k <= n; ++k) {
                auto key = face_key(element, k);
                if (!key) continue;
                auto c = counts.find(*key);
                if (c != counts.end() && c->second == 1) out.emplace_back(id, k);
            }
        } else if (is_shell(element.type) || element.type == "R3D3" || element.type == "R3D4" ||
                   element.type.rfind("M3D", 0) == 0) {
            // These types never entered the counts, so face 1 is given even when a solid lies on
            // the same nodes.
            out.emplace_back(id, 1);
        }
    }
    return out;
}

}  // namespace quellarion
