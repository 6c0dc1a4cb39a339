#pragma once
// Writes small decks into a fresh directory and parses them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/input_diagnostics.hpp"
#include "input/deck/inp_parser.hpp"

namespace quellarion::test {

class DeckDir {
public:
    DeckDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / ("qlr_parser_" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~DeckDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = dir_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    Model parse(const std::string& text) const { return parse_inp(write("deck.inp", text)); }

private:
    std::filesystem::path dir_;
};

// The diagnostic of the InputError that parsing raises; fails the test when
// the deck parses or raises something else.
inline InputDiagnostic refusal_of(const std::string& path) {
    try {
        parse_inp(path);
    } catch (const InputError& e) {
        return e.diagnostic;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an InputError: " << e.what();
        return {};
    }
    ADD_FAILURE() << "deck parsed without refusal";
    return {};
}

// Node id exists and sits at (x, y, z).
inline void expect_node(const Model& m, std::int32_t id, double x, double y, double z) {
    ASSERT_EQ(m.nodes.count(id), 1u) << "node " << id;
    const auto& p = m.nodes.at(id);
    EXPECT_NEAR(p[0], x, 1e-12) << "node " << id;
    EXPECT_NEAR(p[1], y, 1e-12) << "node " << id;
    EXPECT_NEAR(p[2], z, 1e-12) << "node " << id;
}

}  // namespace quellarion::test
