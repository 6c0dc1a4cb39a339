#include "driver/start_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quellarion;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> given;
    bool secure;
    std::vector<std::string> expected;  // empty: no second start
    bool spin = false;
};

std::vector<std::string> restart(std::vector<std::string> given, bool secure, bool spin, bool* restarted,
                                 int team = 0) {
    std::vector<char*> envp;
    for (std::string& s : given) envp.push_back(s.data());
    envp.push_back(nullptr);
    char** env = start_environment(envp.data(), secure, spin, team);
    *restarted = env != nullptr;
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        out.emplace_back(*e);
        // The settings the block composes are the caller's to free (the fixed
        // ones are constants); in the program exec takes them.
        const std::string_view entry(*e);
        const bool composed = entry.rfind("GLIBC_TUNABLES=", 0) == 0 || entry.rfind("OMP_NUM_THREADS=", 0) == 0;
        if (composed && std::find(envp.begin(), envp.end(), *e) == envp.end()) std::free(*e);
    }
    std::free(env);
    return out;
}

}  // namespace

TEST(StartEnvironment, AddsWhatTheUserDidNotChooseAndNothingElse) {
    const std::string passive = "OMP_WAIT_POLICY=passive";
    const std::string pages = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const std::string spin = "GOMP_SPINCOUNT=1000";
    const Case cases[] = {
        {"neither", {"PATH=/bin", "HOME=/root"}, false, {"PATH=/bin", "HOME=/root", passive, pages}},
        {"own wait policy", {"OMP_WAIT_POLICY=active"}, false, {"OMP_WAIT_POLICY=active", pages}},
        {"own tunables kept in front",
         {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", "X=1"},
         false,
         {"X=1", passive, "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"}},
        {"empty tunables", {"GLIBC_TUNABLES="}, false, {passive, pages}},
        {"own huge-page choice", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, false,
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", passive}},
        {"huge-page choice later in the list", {"GLIBC_TUNABLES=a.b.c=1:glibc.malloc.hugetlb=0"}, false,
         {"GLIBC_TUNABLES=a.b.c=1:glibc.malloc.hugetlb=0", passive}},
        {"a longer name is not the choice", {"GLIBC_TUNABLES=xglibc.malloc.hugetlb=0", "OMP_WAIT_POLICY=active"},
         false, {"OMP_WAIT_POLICY=active", "GLIBC_TUNABLES=xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"}},
        {"both chosen", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=2", "OMP_WAIT_POLICY=active"}, false, {}},
        {"set-user-id start: no tunables", {"PATH=/bin"}, true, {"PATH=/bin", passive}},
        {"set-user-id start with a wait policy", {"OMP_WAIT_POLICY=active"}, true, {}},
        {"room to spin", {"PATH=/bin"}, false, {"PATH=/bin", passive, spin, pages}, true},
        {"room to spin, own wait policy", {"OMP_WAIT_POLICY=passive"}, false, {"OMP_WAIT_POLICY=passive", pages},
         true},
        {"room to spin, own spin count", {"GOMP_SPINCOUNT=0"}, false, {"GOMP_SPINCOUNT=0", passive, pages}, true},
        {"room to spin, set-user-id start", {}, true, {passive, spin}, true},
        {"room to spin, both chosen", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "OMP_WAIT_POLICY=active"}, false,
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool restarted = false;
        const std::vector<std::string> env = restart(c.given, c.secure, c.spin, &restarted);
        EXPECT_EQ(restarted, !c.expected.empty());
        EXPECT_EQ(env, c.expected);
        // The second start finds both settings: the program starts at most twice.
        if (restarted) {
            bool again = true;
            restart(env, c.secure, c.spin, &again);
            EXPECT_FALSE(again);
        }
    }
}

TEST(StartEnvironment, SpinsOnlyWhereTheTeamFitsBesideTheLoad) {
    struct Fit {
        double load;
        int cpus;
        int team;
        bool fits;
    };
    const Fit cases[] = {
        {0.0, 8, 4, true},   {0.05, 2, 2, true}, {0.99, 4, 4, true},  {1.0, 4, 4, false},
        {3.7, 8, 4, true},   {4.99, 8, 4, true}, {5.0, 8, 4, false},  {6.2, 8, 4, false},
        {0.0, 1, 1, true},   {1.5, 1, 1, false}, {0.0, 0, 4, false},  {-1.0, 8, 4, false},
        {0.0, 8, 0, false},
    };
    for (const Fit& f : cases) {
        SCOPED_TRACE(testing::Message() << "load " << f.load << " cpus " << f.cpus << " team " << f.team);
        EXPECT_EQ(spin_fits(f.load, f.cpus, f.team), f.fits);
    }
}

// Under an address-space limit too small for a thread per core, the team is
// set before OpenBLAS's constructor reserves a buffer for each of its threads.
TEST(StartEnvironment, TeamWithinTheAddressSpaceIsSetUnlessChosen) {
    const std::string passive = "OMP_WAIT_POLICY=passive";
    const std::string pages = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const std::string chosen_both[] = {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", "OMP_WAIT_POLICY=active"};
    struct TeamCase {
        const char* name;
        std::vector<std::string> given;
        int team;
        std::vector<std::string> expected;  // empty: no second start
    };
    const TeamCase cases[] = {
        {"nothing chosen", {"PATH=/bin"}, 3, {"PATH=/bin", passive, pages, "OMP_NUM_THREADS=3"}},
        {"own team", {"OMP_NUM_THREADS=8"}, 3, {"OMP_NUM_THREADS=8", passive, pages}},
        {"everything else chosen", {chosen_both[0], chosen_both[1]}, 12,
         {chosen_both[0], chosen_both[1], "OMP_NUM_THREADS=12"}},
        {"everything chosen", {chosen_both[0], chosen_both[1], "OMP_NUM_THREADS=2"}, 1, {}},
        {"room for every core", {chosen_both[0], chosen_both[1]}, 0, {}},
    };
    for (const TeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool restarted = false;
        const std::vector<std::string> env = restart(c.given, false, false, &restarted, c.team);
        EXPECT_EQ(restarted, !c.expected.empty());
        EXPECT_EQ(env, c.expected);
        if (restarted) {
            bool again = true;
            restart(env, false, false, &again, c.team);
            EXPECT_FALSE(again);
        }
    }
}
