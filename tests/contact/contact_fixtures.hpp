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

// A HARD interaction "INT" of penalty stiffness 1000 with Coulomb friction mu,
// and the pair of the surfaces "SLAVE" and "MASTER" that uses it.
inline void add_hard_pair(Model& m, double mu, double elastic_slip) {
    SurfaceInteractionDef in;
    in.name = "INT";
    in.pressure_overclosure = "HARD";
    in.penalty_stiffness = 1000.0;
    in.friction = mu;
    in.elastic_slip = elastic_slip;
    m.interactions["INT"] = in;
    ContactPairDef pair;
    pair.slave = "SLAVE";
    pair.master = "MASTER";
    pair.interaction = "INT";
    m.contact_pairs.push_back(pair);
}

}  // namespace quellarion::contact_test
