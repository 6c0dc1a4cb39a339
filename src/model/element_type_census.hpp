#pragma once
// The distinct element types of a model and the per-element facts that checks
// select on, taken in one walk over the elements. A check that only ever acts
// on some types, or on hybrid or end-released elements, learns from it that a
// model has nothing for it without walking the elements itself: on a large
// model each walk of the element map costs about a millisecond.
#include <string>
#include <string_view>
#include <vector>

namespace quellarion {

struct Model;

struct ElementTypeCensus {
    std::vector<std::string> types;  // ascending, each once
    bool any_hybrid = false;         // some element was written as a hybrid alias
    bool any_end_release = false;    // some element has a *RELEASE

    bool has(std::string_view type) const;
    // Whether some element's type passes test.
    template <class Test>
    bool any(Test test) const {
        for (const std::string& t : types)
            if (test(t)) return true;
        return false;
    }
};

ElementTypeCensus take_element_type_census(const Model& model);

}  // namespace quellarion
