#pragma once
// What *EQUATION, *MPC and *RIGID BODY hold back until the end of the deck,
// when node sets, instances and renumbered assembly ids are all known.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

// Where a held-back record was written, for refusals after the last line.
struct ConstraintSite {
    std::string source;
    std::int32_t line = 0;
};

// One term of an *EQUATION as read.
struct PendingEqTerm {
    std::string node_ref;  // node number, node-set name or instance-qualified node
    std::int32_t dof = 1;
    double coefficient = 0.0;
    ConstraintSite site;
};

// One *MPC data line.
struct PendingMpc {
    std::string type;  // upper-cased
    std::string node_a;
    std::string node_b;
    ConstraintSite site;
};

// The REF NODE of one *RIGID BODY, resolved at the end of the deck.
struct PendingRigidRef {
    std::size_t body = 0;  // index into Model::rigid_bodies
    std::string ref;       // as written, quotes stripped
    bool written_number = false;  // ref_node holds the number as written
    ConstraintSite site;
};

}  // namespace quellarion
