#pragma once
// A per-test scratch directory, removed with everything in it at the end: the
// shared scratch folder, with the heat tests' names for its members.
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace quellarion::test {

struct TempDir : qlr_test::ScratchDir {
    explicit TempDir(const std::string& prefix) : qlr_test::ScratchDir(prefix), dir(path()) {}
    std::filesystem::path dir;
    std::string missing(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace quellarion::test
