#pragma once
// Node references of constraint records, resolved after the last deck line,
// and the refusal that names the keyword line a held-back record came from.

#include <cstdint>
#include <string>
#include <vector>

#include "input/deck/parse_state.hpp"

namespace quellarion {

// INVALID_INPUT for a record read at `site` (the deck itself when the site
// has no file).
[[noreturn]] void refuse_constraint(const ParseState& state, const std::string& keyword,
                                    const std::string& parameter, const ConstraintSite& site,
                                    const std::string& detail);

// The existing nodes a reference names: a plain number (an assembly-level id,
// moved if flattening moved it), a node set, or an instance-qualified node.
// A reference that names nothing, or a node never defined, would leave the
// constraint out or change its meaning: refused.
std::vector<std::int32_t> constraint_nodes(const ParseState& state, const std::string& keyword,
                                           const std::string& reference, const ConstraintSite& site,
                                           const std::string& parameter = "");

}  // namespace quellarion
