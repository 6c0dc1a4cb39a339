#pragma once
// The refusal of a load on an element type that has no rule for it. A
// backstop: the reader refuses these loads at their card; this one guards the
// load assembly itself, which any caller (tests, later runs) may reach.
#include <cstdint>
#include <string>

namespace quellarion {

struct Model;
struct Element;

// InputError UNSUPPORTED_KEYWORD at the element's line: keyword is the load's
// card, kind names the missing rule ("体载荷", "面载荷").
[[noreturn]] void refuse_load_without_kernel(const Model& model, std::int32_t id, const Element& e,
                                             const std::string& keyword, const std::string& kind);

}  // namespace quellarion
