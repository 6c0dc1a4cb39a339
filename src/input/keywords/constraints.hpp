#pragma once
// What the constraint, tie, coupling and orientation keywords hold back until
// the end of the deck, when node sets, instances, surfaces and renumbered
// assembly ids are all known.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quellarion {

struct ParseState;

// Where a held-back record was written, for refusals after the last line.
struct ConstraintSite {
    std::string source;
    std::int32_t line = 0;
};

// The keyword line being handled.
ConstraintSite current_constraint_site(const ParseState& state);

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

// The REF NODE of a *COUPLING or *KINEMATIC COUPLING, resolved at the end of
// the deck like that of a rigid body.
struct PendingCouplingRef {
    std::size_t coupling = 0;  // index into Model::couplings
    std::string ref;           // as written, quotes stripped
    ConstraintSite site;
};

// A *DISTRIBUTING COUPLING: its reference node is the first node of the
// first element of `elset`.
struct PendingDistCoupling {
    std::string elset;
    std::vector<std::int32_t> nodes;
    std::vector<double> weights;
    ConstraintSite site;
};

// A *TIE with CYCLIC SYMMETRY, expanded into equations at the end of the deck.
struct CyclicTiePending {
    std::string name = "TIE";
    std::string slave;
    std::string master;
    bool adjust = false;
    ConstraintSite site;
};

// The last *CYCLIC SYMMETRY MODEL; sector_count 0 means none was read.
struct CyclicSymmetryModel {
    std::int32_t sector_count = 0;
    std::array<double, 3> axis_a{0.0, 0.0, 0.0};
    std::array<double, 3> axis_b{0.0, 0.0, 1.0};
    bool planar = false;  // one axis point given: only DOFs 1 and 2 are tied
};

// An *ORIENTATION, DEFINITION=NODES: its axes need the node coordinates.
struct NodeOrientationPending {
    std::string name;  // as written
    ConstraintSite site;
    std::array<std::int32_t, 3> nodes{0, 0, 0};  // c = 0: the global origin
    std::int32_t local_axis = 1;
    double angle = 0.0;  // degrees
};

// An *ORIENTATION written inside a part: its axes are in part coordinates.
struct PartOrientation {
    std::string part;
    std::string name;
    ConstraintSite site;
};

// A keyword line whose records no run solves yet (ties, couplings,
// fasteners, embedded elements), named when the deck is refused for them.
struct UnsolvedConstraintSite {
    std::string keyword;
    ConstraintSite site;
};

}  // namespace quellarion
