/*
 * Builds a diagnostic from the load's card and the element's type and line, then throws it as an
 * InputError, so control never returns to the caller.
 */
#include "assembly/load_refusal.hpp"

#include "base/input_diagnostics.hpp"
#include "model/model.hpp"

namespace quellarion {

void refuse_load_without_kernel(const Model& model, std::int32_t id, const Element& e, const std::string& keyword,
                                const std::string& kind) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = keyword;
    d.parameter = "TYPE=" + e.type;
    // An element that records no source of its own is reported under the model's deck path.
    d.source = e.source.empty() ? model.deck_path : e.source;
    d.line = e.line;
    d.detail = "单元类型 " + e.type + "（单元 " + std::to_string(id) + "）尚无" + kind + "核，不能求解";
    throw InputError(std::move(d));
}

}  // namespace quellarion
