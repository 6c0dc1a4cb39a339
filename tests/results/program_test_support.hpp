#pragma once
// For tests that run the program: a fresh directory per test, and the deck
// text of generated brick meshes. The scratch folder, the program runner and
// the _U.csv reader are the shared ones of support/test_support.hpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "support/test_support.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qlr_test {

// dir: a fresh directory named for the test, removed afterwards; the program
// runs there and writes into rd().
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<ScratchDir>("qlr_program_");
        dir = scratch_->path();
        std::filesystem::create_directories(rd());
    }
    void TearDown() override { scratch_.reset(); }
    std::filesystem::path rd() const { return dir / "Result"; }
    std::filesystem::path dir;

private:
    std::unique_ptr<ScratchDir> scratch_;
};

// A box [0, L] x [0, b] x [0, h] meshed by nx x ny x nz eight-node bricks,
// numbered x fastest.

struct BrickBar {
    int nx = 1, ny = 1, nz = 1;
    double L = 1, b = 1, h = 1;

    int node(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
    int element(int i, int j, int k) const { return 1 + i + nx * (j + ny * k); }
    int end_node_count() const { return (ny + 1) * (nz + 1); }

    // *NODE and *ELEMENT blocks, all elements in one element set.
    std::string mesh(const std::string& type, const std::string& elset) const {
        std::ostringstream d;
        d.precision(17);
        d << "*NODE\n";
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i)
                    d << node(i, j, k) << ", " << L * i / nx << ", " << b * j / ny << ", " << h * k / nz << "\n";
        d << "*ELEMENT, TYPE=" << type << ", ELSET=" << elset << "\n";
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    d << element(i, j, k) << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", "
                      << node(i + 1, j + 1, k) << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", "
                      << node(i + 1, j, k + 1) << ", " << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1)
                      << "\n";
        return d.str();
    }

    // A node set of the nodes at x = 0 (i = 0) or x = L (i = nx).
    std::string end_nset(const std::string& name, int i) const {
        std::ostringstream d;
        d << "*NSET, NSET=" << name << "\n";
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j) d << node(i, j, k) << "\n";
        return d.str();
    }

    // An element set of the elements touching x = L.
    std::string far_elset(const std::string& name) const {
        std::ostringstream d;
        d << "*ELSET, ELSET=" << name << "\n";
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j) d << element(nx - 1, j, k) << "\n";
        return d.str();
    }
};

}  // namespace qlr_test
