#pragma once
// Small model pieces shared by the contact tests.
#include <string>
#include <utility>
#include <vector>

#include "model/model.hpp"

namespace quellarion::contact_test {

inline Element el(const std::string& type, std::vector<std::int32_t> nodes) {
    Element e;
    e.type = type;
    e.nodes = std::move(nodes);
    return e;
}

}  // namespace quellarion::contact_test
