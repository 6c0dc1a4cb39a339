/*
 * Turns the member tokens of node and element sets into id lists, and resolves names, numbers and
 * "instance.node" references against the model. read_raw_set collects tokens without looking them
 * up; expansion happens when a name is asked for, which is why a set can refer to one read later.
 * The resolve functions try their interpretations in a fixed order and take the first that fits,
 * so reordering the attempts changes what an ambiguous name means. Recursive expansion shares two
 * records: the names in progress, which expose cycles, and the finished results, which are reused.
 */
#include "input/resolution/sets.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "input/deck/deck_lines.hpp"
#include "input/deck/tokens.hpp"
#include "model/model.hpp"
#include "base/text.hpp"

namespace quellarion {
namespace {

// The spelling as given is tried before its upper-case form, so an exact match wins where both
// exist. The pointer refers into the map and is valid as long as that entry is.
const IdSetMap::mapped_type* find_exact_or_upper(const IdSetMap& sets, const std::string& name) {
    auto it = sets.find(name);
    if (it == sets.end()) it = sets.find(ascii_upper(name));
    return it == sets.end() ? nullptr : &it->second;
}

// Same lookup order as find_exact_or_upper; found receives the key that matched and is left
// untouched when nothing does.
const RawSet* find_raw(const RawSetMap& sets, const std::string& name, std::string& found) {
    auto it = sets.find(name);
    if (it == sets.end()) it = sets.find(ascii_upper(name));
    if (it == sets.end()) return nullptr;
    found = it->first;
    return &it->second;
}

// seen must already hold the ids in out, otherwise repeats get through. The order of first
// occurrence is kept.
void append_unique(std::vector<std::int32_t>& out, std::unordered_set<std::int32_t>& seen,
                   const std::vector<std::int32_t>& ids) {
    for (std::int32_t id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
}

// Sets stored as "instance.name" match a bare name by their last component.
const IdSetMap::mapped_type* suffix_match(const IdSetMap& sets, const std::string& upper_name) {
    // The first match in map order wins: with "A.TOP" and "B.TOP" stored, "TOP" gives the ids of
    // "A.TOP". The stored part compared holds no dot, so a dotted upper_name cannot match here.
    for (const auto& [name, ids] : sets) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        if (ascii_upper(name.substr(dot + 1)) == upper_name) return &ids;
    }
    return nullptr;
}

// Member ids written as bare digits are taken as ids without the name
// lookups, unless a set is named by digits alone (such a name would win).
bool all_digits(const std::string& text) {
    // Nine digits at most reach 999999999, which fits in 32 bits, so callers can convert without a
    // range check. Longer tokens go through parse_whole_int instead.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class Map>
bool has_digit_name(const Map& sets) {
    // The map is sorted, so names starting with a digit form one run from "0" on; the loop reads
    // that run and stops at the first name beyond '9'.
    for (auto it = sets.lower_bound("0"); it != sets.end() && it->first[0] <= '9'; ++it)
        if (all_digits(it->first)) return true;
    return false;
}

}  // namespace

// value is written on success alone, so a caller's default survives a failed parse. A sign is
// accepted, but a sign with no digits after it is not.
bool parse_whole_int(const std::string& token, std::int32_t& value) {
    const std::string t = strip_quotes(token);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return false;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// Members are appended, so several data blocks can add to one raw set. Without generate the tokens
// are kept as written, set names included; unknown ones surface at expansion. If a later line
// throws, members from earlier lines remain in raw.
void read_raw_set(const std::vector<std::string>& data_lines, bool generate, RawSet& raw,
                  GenerateAllowance& allowance) {
    for (const std::string& line : data_lines) {
        const std::vector<std::string> tokens = split_tokens(line);
        if (!generate) {
            raw.members.insert(raw.members.end(), tokens.begin(), tokens.end());
            continue;
        }
        int first = 0, last = 0, step = 1;
        // A GENERATE line that cannot be read would silently drop members.
        if (tokens.size() < 2 || !try_int(tokens[0], first) || !try_int(tokens[1], last) ||
            (tokens.size() >= 3 && !try_int(tokens[2], step))) {
            throw std::runtime_error("generate 数据无法解析: " + line);
        }
        if (step == 0) throw std::runtime_error("generate step 为 0");
        // A range written backwards is a typing slip more often than a wish
        // to count down; either way it is said, not guessed.
        if (step < 0) throw std::runtime_error("GENERATE 步长须为正: " + line);
        if (first > last) throw std::runtime_error("GENERATE 起始编号大于结束编号: " + line);
        // 64-bit arithmetic: a range ending near the int limits must not wrap.
        const std::uint64_t count =
            static_cast<std::uint64_t>((static_cast<long long>(last) - first) / step) + 1;
        if (count > allowance.model_ids) {
            if (count > allowance.spare) {
                throw std::runtime_error("GENERATE 范围过大: " + line + "（" +
                                         std::to_string(count) + " 个编号，模型现有 " +
                                         std::to_string(allowance.model_ids) + " 个）");
            }
            allowance.spare -= count;
        }
        raw.members.reserve(raw.members.size() + count);
        // id is 64-bit so that the last increment can pass INT32_MAX and end the loop instead of
        // overflowing.
        for (long long id = first; id <= last; id += step) raw.members.push_back(std::to_string(id));
    }
}

// With model_ids at 0 a range of whatever size draws on spare, which is fresh for this call, not
// shared with other calls.
void read_raw_set(const std::vector<std::string>& data_lines, bool generate, RawSet& raw) {
    GenerateAllowance allowance;
    read_raw_set(data_lines, generate, raw, allowance);
}

namespace {

using ExpandedSets = std::unordered_map<std::string, std::vector<std::int32_t>>;

// `expanded` keeps each set's ids once made: a set named by many members (sets
// of sets of sets ...) would otherwise be expanded again for every path to it,
// which grows exponentially with the depth.
std::vector<std::int32_t> expand_set_once(const RawSetMap& raw_sets, const std::string& name,
                                          std::unordered_set<std::string>& visiting,
                                          const IdSetMap* model_sets, ExpandedSets& expanded) {
    // A model set is returned as it stands, before the cycle check, so a raw set hidden by it is
    // not expanded under that name.
    if (model_sets) {
        if (const auto* ids = find_exact_or_upper(*model_sets, name)) return *ids;
    }
    // Results are stored once complete, so a set still in progress is not found here and reaches
    // the cycle check below.
    if (const auto it = expanded.find(name); it != expanded.end()) return it->second;
    std::string found;
    const RawSet* raw = find_raw(raw_sets, name, found);
    if (!raw) throw std::runtime_error("未知集合: " + name);
    // If A names B and B names A, the second request for A finds it in visiting and throws instead
    // of recursing without end.
    if (!visiting.insert(name).second) throw std::runtime_error("集合循环引用: " + name);

    std::vector<std::int32_t> out;
    out.reserve(raw->members.size());
    // If some set is called "12", the member "12" has to mean that set, so one such name in either
    // map turns the shortcut off for the whole expansion.
    const bool bare_ids = !has_digit_name(raw_sets) && (!model_sets || !has_digit_name(*model_sets));
    // The usual large set, bare ids in ascending order, repeats none: it needs
    // no record of the ids seen.
    if (bare_ids) {
        for (const std::string& member : raw->members) {
            if (!all_digits(member)) break;
            const std::int32_t id = static_cast<std::int32_t>(std::strtol(member.c_str(), nullptr, 10));
            // Strictly rising ids cannot repeat, so comparing with the last one is enough. Members
            // 3, 1, 3 stop at the 1; the general pass then starts over and gives 3, 1.
            if (!out.empty() && id <= out.back()) break;
            out.push_back(id);
        }
        if (out.size() == raw->members.size()) {
            visiting.erase(name);
            expanded[name] = out;
            return out;
        }
        // The ids gathered so far are not in seen, so they are dropped and the general pass
        // rebuilds the list from the first member.
        out.clear();
    }
    std::unordered_set<std::int32_t> seen;
    seen.reserve(raw->members.size());
    for (const std::string& member : raw->members) {
        if (bare_ids && all_digits(member)) {
            const std::int32_t id = static_cast<std::int32_t>(std::strtol(member.c_str(), nullptr, 10));
            if (seen.insert(id).second) out.push_back(id);
            continue;
        }
        const std::string t = strip_quotes(member);
        std::string member_found;
        // This tests existence alone. The recursive call looks the name up again and prefers a
        // model set of that name.
        if (find_raw(raw_sets, t, member_found)) {
            append_unique(out, seen, expand_set_once(raw_sets, t, visiting, model_sets, expanded));
            continue;
        }
        if (model_sets) {
            if (const auto* ids = find_exact_or_upper(*model_sets, t)) {
                append_unique(out, seen, *ids);
                continue;
            }
        }
        // Only a whole integer is an id: "2D_EDGE" is an undefined set, not id 2.
        std::int32_t id = 0;
        if (parse_whole_int(t, id)) {
            append_unique(out, seen, {id});
            continue;
        }
        throw std::runtime_error("集合成员未知: " + t);
    }
    // visiting holds the current path, not the sets already seen: two members may lead to the same
    // set without forming a cycle. After a throw the name stays behind, so a retry needs a fresh
    // visiting.
    visiting.erase(name);
    expanded[name] = out;
    return out;
}

}  // namespace

// The record of finished sets lives for one call, so changes to the raw or model sets between
// calls are picked up.
std::vector<std::int32_t> expand_set(const RawSetMap& raw_sets, const std::string& name,
                                     std::unordered_set<std::string>& visiting,
                                     const IdSetMap* model_sets) {
    ExpandedSets expanded;
    return expand_set_once(raw_sets, name, visiting, model_sets, expanded);
}

// Order of meaning: model set, raw set, one of the names for the whole model, a number, then the
// last component of an "instance.name" set. A number is returned without checking that the node
// exists.
std::vector<std::int32_t> resolve_nset(const Model& model, const RawSetMap& raw_nsets,
                                       const std::string& name) {
    const std::string s = strip_quotes(name);
    const std::string u = ascii_upper(s);
    if (const auto* ids = find_exact_or_upper(model.nsets, s)) return *ids;
    std::unordered_set<std::string> visiting;
    if (raw_nsets.count(s)) return expand_set(raw_nsets, s, visiting, &model.nsets);
    if (raw_nsets.count(u)) return expand_set(raw_nsets, u, visiting, &model.nsets);
    // Reached after the set lookups, so a deck that defines its own "ALL" gets that set. With no
    // nodes in the model, the name falls through to the later attempts.
    if ((u == "ALL" || u == "ALL_NODE" || u == "ALLNODES" || u == "SET_ALL" || u == "ALLNODE") &&
        !model.nodes.empty()) {
        std::vector<std::int32_t> all;
        all.reserve(model.nodes.size());
        for (const auto& [id, p] : model.nodes) all.push_back(id);
        return all;
    }
    std::int32_t id = 0;
    if (parse_whole_int(s, id)) return {id};
    if (const auto* ids = suffix_match(model.nsets, u)) return *ids;
    throw std::runtime_error("未知节点集或节点: " + s);
}

// Differs from resolve_nset in three ways: an empty name means all elements, the name is looked up
// without stripping quotes, and a qualified name can fall back to its unqualified part.
std::vector<std::int32_t> resolve_elset(const Model& model, const RawSetMap& raw_elsets,
                                        const std::string& name) {
    const std::string u = ascii_upper(name);
    if (name.empty()) {
        std::vector<std::int32_t> all;
        all.reserve(model.elements.size());
        for (const auto& [id, e] : model.elements) all.push_back(id);
        return all;
    }
    if (const auto* ids = find_exact_or_upper(model.elsets, name)) return *ids;
    std::unordered_set<std::string> visiting;
    if (raw_elsets.count(name)) return expand_set(raw_elsets, name, visiting, &model.elsets);
    if (raw_elsets.count(u)) return expand_set(raw_elsets, u, visiting, &model.elsets);
    std::int32_t id = 0;
    if (parse_whole_int(name, id)) return {id};
    // Cuts at the first dot, so "P1.TOP.A" is retried as "TOP.A". The retry uses the upper-case
    // form alone, first in the model sets and then in the raw ones.
    const auto dot = u.find('.');
    if (dot != std::string::npos) {
        const std::string rest = u.substr(dot + 1);
        auto it = model.elsets.find(rest);
        if (it != model.elsets.end()) return it->second;
        if (raw_elsets.count(rest)) return expand_set(raw_elsets, rest, visiting, &model.elsets);
    }
    if (const auto* ids = suffix_match(model.elsets, u)) return *ids;
    throw std::runtime_error("未知单元集或单元: " + name);
}

// A plain number is returned unchanged, without consulting the maps. Otherwise the last dot splits
// the reference, so the instance name may itself contain dots. It is looked up in upper case, so
// the map keys must be upper case to be found.
std::int32_t resolve_inst_node(const InstanceIdMaps& instance_node_maps,
                               const std::string& reference) {
    std::int32_t number = 0;
    if (parse_whole_int(reference, number)) return number;
    const std::string u = ascii_upper(strip_quotes(reference));
    const auto dot = u.rfind('.');
    if (dot == std::string::npos) throw std::runtime_error("无法解析节点: " + reference);
    const std::string instance = u.substr(0, dot);
    std::int32_t node = 0;
    if (!parse_whole_int(u.substr(dot + 1), node)) throw std::runtime_error("无法解析节点: " + reference);
    auto inst = instance_node_maps.find(instance);
    if (inst != instance_node_maps.end()) {
        auto it = inst->second.find(node);
        if (it != inst->second.end()) return it->second;
    }
    throw std::runtime_error("未知 instance 节点: " + reference);
}

// Tries the reference as a set or number, then as a bare number, then as "instance.node". Failure
// of one reading is swallowed so that the next gets its turn; the caller has to treat an empty
// result as unresolved.
std::vector<std::int32_t> resolve_node_reference(const Model& model, const RawSetMap& raw_nsets,
                                                 const InstanceIdMaps& instance_node_maps,
                                                 const std::string& reference) {
    try {
        std::vector<std::int32_t> ids = resolve_nset(model, raw_nsets, reference);
        if (!ids.empty()) return ids;
    } catch (const std::exception&) {
    }
    std::int32_t id = 0;
    // resolve_nset handles numbers already, so this matters when a set named by that number exists
    // but is empty: the reference then counts as a node id.
    if (parse_whole_int(reference, id)) return {id};
    try {
        const std::int32_t node = resolve_inst_node(instance_node_maps, reference);
        if (node > 0) return {node};
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace quellarion
