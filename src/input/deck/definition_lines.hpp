#pragma once
// The deck line that defined each node or element id of one scope, kept to
// name both lines of a second definition. Ids mostly come in ascending order:
// those are kept in one list, searched by halves; only an id below the
// highest one so far goes to a hash map. A large mesh so costs no allocation
// per id.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quellarion {

class DefinitionLines {
public:
    void reserve(std::size_t more);
    // The line kept for id, and true when id is new (it then keeps line), as
    // unordered_map::try_emplace answers. The pointer holds until the next call.
    std::pair<std::size_t*, bool> try_emplace(std::int32_t id, std::size_t line);

private:
    std::vector<std::pair<std::int32_t, std::size_t>> ascending_;
    std::unordered_map<std::int32_t, std::size_t> others_;  // each below the highest id at its time
};

}  // namespace quellarion
