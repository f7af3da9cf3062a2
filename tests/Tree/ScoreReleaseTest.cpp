// Freeing a score whose trees reach one part from two owners.
#include "TreeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tt;

// A node that counts its destructions.
struct Counted : Variable {
    explicit Counted(int* destroyed) : Variable(IntValue(1)), destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

struct ReleaseCase {
    const char* name;
    bool inside_outer_phase; // the instance clears everything inside its own phase
};

class ScoreRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ScoreRelease, ASharedPartIsFreedOnce) {
    int destroyed = 0;
    auto* shared = new Counted(&destroyed);
    FakeOwner owner;
    auto* score = new Score(&owner, "shared.txt", false, false);
    Script s(*score);
    // Two events hold the same sub-tree, each as its own attribute.
    s.note(60, 1, attrs({new BetaAttribute(shared)}));
    s.note(62, 1, attrs({new BetaAttribute(shared)}));
    score->finalizeParsing();

    if (GetParam().inside_outer_phase) ARoot::start_final_deallocation();
    delete score;
    EXPECT_EQ(destroyed, 1);
    if (GetParam().inside_outer_phase) {
        // The outer phase still knows the part: a third release does not free it again.
        ARoot::release(nullptr, shared);
        EXPECT_GT(ARoot::stop_final_deallocation(), 0u);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ARoot::final_deallocation_depth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Score, ScoreRelease,
                         ::testing::Values(ReleaseCase{"alone", false},
                                           ReleaseCase{"inside_a_clear", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
