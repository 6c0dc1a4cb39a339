#include "input/inp_parser.hpp"

#include <stdexcept>

namespace quellarion {

Model parse_inp(const std::string& deck_path) {
    (void)deck_path;
    throw std::runtime_error("not implemented: parse_inp");
}

}  // namespace quellarion
