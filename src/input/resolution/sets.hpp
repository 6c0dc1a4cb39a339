#pragma once
// Node and element sets as read (raw member tokens) and their resolution by
// name on request, so that a set may name sets defined later in the deck.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace quellarion {

struct Model;

struct RawSet {
    std::vector<std::string> members;  // as written, or generated decimal ids
    // The *NSET / *ELSET card that wrote the set (empty source and line 0 for
    // sets made by NSET / ELSET parameters and by flattening).
    std::string source;
    std::int32_t line = 0;
};

using RawSetMap = std::map<std::string, RawSet>;
using IdSetMap = std::map<std::string, std::vector<std::int32_t>>;
// instance name -> part node id -> model node id
using InstanceIdMaps = std::map<std::string, std::map<std::int32_t, std::int32_t>>;

// True when the whole token (blanks around it allowed) is a decimal integer
// in the 32-bit range; "2D_EDGE" and "12.5" are not.
bool parse_whole_int(const std::string& token, std::int32_t& value);

// What GENERATE ranges may cost, so that it follows the model and never the
// numbers written: a range of at most model_ids ids (the ids of its kind
// that the scope holds) is always generated; a larger one draws on spare,
// which one deck shares among all its ranges.
struct GenerateAllowance {
    static constexpr std::uint64_t kDeckSpare = 1000000;
    std::uint64_t model_ids = 0;
    std::uint64_t spare = kDeckSpare;
};

// Appends the members of a *NSET / *ELSET data block. Throws
// std::runtime_error for a GENERATE line whose numbers cannot be read, a step
// of 0 ("generate step 为 0") or below, a first id above the last, and a
// range beyond the allowance.
void read_raw_set(const std::vector<std::string>& data_lines, bool generate, RawSet& raw,
                  GenerateAllowance& allowance);
// The same with the allowance of a deck that holds no ids yet.
void read_raw_set(const std::vector<std::string>& data_lines, bool generate, RawSet& raw);

// Ids of a set, expanded recursively; first occurrence kept. A set of
// model_sets wins over a raw set of the same name. Throws std::runtime_error
// for undefined sets and members and for cycles.
std::vector<std::int32_t> expand_set(const RawSetMap& raw_sets, const std::string& name,
                                     std::unordered_set<std::string>& visiting,
                                     const IdSetMap* model_sets);

std::vector<std::int32_t> resolve_nset(const Model& model, const RawSetMap& raw_nsets,
                                       const std::string& name);
std::vector<std::int32_t> resolve_elset(const Model& model, const RawSetMap& raw_elsets,
                                        const std::string& name);

// "instance.node" (or a plain number) to a model node id.
std::int32_t resolve_inst_node(const InstanceIdMaps& instance_node_maps,
                               const std::string& reference);

// Never throws: the node ids the reference names, or an empty list.
std::vector<std::int32_t> resolve_node_reference(const Model& model, const RawSetMap& raw_nsets,
                                                 const InstanceIdMaps& instance_node_maps,
                                                 const std::string& reference);

}  // namespace quellarion
