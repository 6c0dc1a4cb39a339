#include "model/built_kernels.hpp"

#include <set>

namespace quellarion {

bool stress_kernel_built(const std::string& type) {
    static const std::set<std::string> kBuilt = {
        "C3D8",  "C3D4",  "C3D6",  "C3D8R", "C3D8RH", "C3D8I", "C3D8IH", "CPE3",
        "CPE4",  "CPE4R", "CPE4I", "CPS3",  "CPS4",   "CPS4R", "CPS4I",  "CPS6",
        "CPS6M", "CPS8",  "CPS8R", "CAX3",  "CAX4",   "CAX4R", "C3D10", "C3D10M",
        "C3D15", "C3D20", "C3D20R"};
    return kBuilt.count(type) > 0;
}

bool conduction_kernel_built(const std::string& type) {
    static const std::set<std::string> kBuilt = {"DC3D4", "DC3D6", "DC3D8", "DC3D10",
                                                 "DC3D15", "DC3D20", "C3D8"};
    return kBuilt.count(type) > 0;
}

}  // namespace quellarion
