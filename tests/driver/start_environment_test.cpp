/*
 * Checks which settings start_environment adds to an environment, and that it returns null when
 * there is nothing to add. The restart helper turns string lists into the null-terminated array
 * the function takes, copies the answer back and releases it. The table tests then feed each
 * answer through a second time, where null is required, since anything else would have the program
 * restarting itself again. spin_fits, which judges whether there is room to spin, is tested on its
 * own.
 */
#include "driver/start_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quellarion;

namespace {

// The expected list is compared entry by entry, so it also fixes the order: what was given comes
// first, then what was added.
struct Case {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> expected;  // empty: no second start
    bool spin = false;
};

// The strings are taken by value because envp points into them. The returned array may hold those
// same pointers, so its entries are copied out before the strings die.
std::vector<std::string> restart(std::vector<std::string> given, bool spin, bool* restarted, int team = 0) {
    std::vector<char*> envp;
    for (std::string& s : given) envp.push_back(s.data());
    envp.push_back(nullptr);
    char** env = start_environment(envp.data(), spin, team);
    *restarted = env != nullptr;
    std::vector<std::string> out;
    for (char** e = env; e && *e; ++e) {
        out.emplace_back(*e);
        // The team setting it composes is the caller's to free (the fixed
        // ones are constants); in the program exec takes it.
        const std::string_view entry(*e);
        const bool composed = entry.rfind("OMP_NUM_THREADS=", 0) == 0;
        // Pointers are compared here, not text: an OMP_NUM_THREADS entry found in envp belongs to
        // one of the given strings and must not be freed.
        if (composed && std::find(envp.begin(), envp.end(), *e) == envp.end()) std::free(*e);
    }
    std::free(env);
    return out;
}

}  // namespace

TEST(StartEnvironment, AddsWhatTheUserDidNotChooseAndNothingElse) {
    const std::string passive = "OMP_WAIT_POLICY=passive";
    const std::string spin = "GOMP_SPINCOUNT=1000";
    // A wait policy chosen by the user also keeps the spin count out, while a chosen spin count
    // does not keep the passive policy out.
    const Case cases[] = {
        {"nothing chosen", {"PATH=/bin", "HOME=/root"}, {"PATH=/bin", "HOME=/root", passive}},
        {"own wait policy", {"OMP_WAIT_POLICY=active"}, {}},
        // The heap's pages are the user's to choose; none are chosen for them.
        {"own tunables kept as they are", {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "X=1"},
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "X=1", passive}},
        {"a longer name is not the choice", {"XOMP_WAIT_POLICY=active"}, {"XOMP_WAIT_POLICY=active", passive}},
        {"room to spin", {"PATH=/bin"}, {"PATH=/bin", passive, spin}, true},
        {"room to spin, own wait policy", {"OMP_WAIT_POLICY=passive"}, {}, true},
        {"room to spin, own spin count", {"GOMP_SPINCOUNT=0"}, {"GOMP_SPINCOUNT=0", passive}, true},
        {"room to spin, nothing given", {}, {passive, spin}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool restarted = false;
        const std::vector<std::string> env = restart(c.given, c.spin, &restarted);
        EXPECT_EQ(restarted, !c.expected.empty());
        EXPECT_EQ(env, c.expected);
        // The second start finds both settings: the program starts at most twice.
        if (restarted) {
            bool again = true;
            restart(env, c.spin, &again);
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
    // The rows agree with the whole part of the load plus the team being at most cpus: 4.99 counts
    // as 4 and 4 + 4 fits in 8, while 5.0 gives 9. No cpus, no team or a negative load never fits.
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
    const std::string chosen = "OMP_WAIT_POLICY=active";
    struct TeamCase {
        const char* name;
        std::vector<std::string> given;
        int team;
        std::vector<std::string> expected;  // empty: no second start
    };
    // A team of 0 asks for no setting, so the last row has nothing left to add.
    const TeamCase cases[] = {
        {"nothing chosen", {"PATH=/bin"}, 3, {"PATH=/bin", passive, "OMP_NUM_THREADS=3"}},
        {"own team", {"OMP_NUM_THREADS=8"}, 3, {"OMP_NUM_THREADS=8", passive}},
        {"everything else chosen", {chosen}, 12, {chosen, "OMP_NUM_THREADS=12"}},
        {"everything chosen", {chosen, "OMP_NUM_THREADS=2"}, 1, {}},
        {"room for every core", {chosen}, 0, {}},
    };
    for (const TeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool restarted = false;
        const std::vector<std::string> env = restart(c.given, false, &restarted, c.team);
        EXPECT_EQ(restarted, !c.expected.empty());
        EXPECT_EQ(env, c.expected);
        if (restarted) {
            bool again = true;
            // The same team is passed again, so only the entry now present in the environment can
            // stop another restart.
            restart(env, false, &again, c.team);
            EXPECT_FALSE(again);
        }
    }
}
