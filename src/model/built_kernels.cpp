#include "model/built_kernels.hpp"

#include <set>

namespace quellarion {

bool stress_kernel_built(const std::string& type) {
    static const std::set<std::string> kBuilt = {"C3D8",  "C3D10", "C3D10M", "C3D15",
                                                 "C3D20", "C3D20R"};
    return kBuilt.count(type) > 0;
}

bool conduction_kernel_built(const std::string& type) {
    static const std::set<std::string> kBuilt = {"DC3D4", "DC3D6", "DC3D8", "DC3D10",
                                                 "DC3D15", "DC3D20", "C3D8"};
    return kBuilt.count(type) > 0;
}

}  // namespace quellarion
