#pragma once
// The last frame's contact table (deck_CONTACT.csv) read back by node, for the
// tests that run the program on contact decks.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "results/program_test_support.hpp"

namespace quellarion::contact_csv {

// node -> copen, cpres, cshear1, cshear2, cnormf, carea, cslip1, cslip2, cstatus
using ContactRows = std::map<int, std::array<double, 9>>;
enum Column { copen, cpres, cshear1, cshear2, cnormf, carea, cslip1, cslip2, cstatus };

inline ContactRows read_contact_csv(const std::filesystem::path& path) {
    ContactRows rows;
    std::istringstream in(qlr_test::slurp(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "node,copen,cpres,cshear1,cshear2,cnormf,carea,cslip1,cslip2,cstatus");
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string cell;
        std::getline(f, cell, ',');
        const int node = std::stoi(cell);
        std::array<double, 9> v{};
        for (double& x : v) {
            std::getline(f, cell, ',');
            x = std::stod(cell);
        }
        rows[node] = v;
    }
    return rows;
}

}  // namespace quellarion::contact_csv
