#pragma once
// A deck the entry has read already (to tell a heat deck from a static one),
// handed to the run so that the deck is read once per process.
#include <memory>
#include <string>
#include <vector>

#include "model/model.hpp"

namespace quellarion {

struct ParsedDeck {
    std::unique_ptr<Model> model;  // taken over by the run
    double read_seconds = 0.0;     // what the read cost; the run reports it as its own
    std::vector<std::string> precheck_lines;  // the pre-check report of that read, in order
};

}  // namespace quellarion
