/*
 * Runs the built program with --version through popen and expects exit status 0 and output that
 * contains 1.8.5.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(Program, PrintsVersion) {
    std::string cmd = std::string(QLR_PROGRAM) + " --version";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(out.find("1.8.5"), std::string::npos);
}
