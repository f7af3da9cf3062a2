// With CORVALA_TREE_EVALUATION set, this test program evaluates on the expression trees
// alone: the build runs it once each way, so every expression and function test checks
// both evaluators.
#include "Exp/Lowering/LoweredCode.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class TreeEvaluation : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("CORVALA_TREE_EVALUATION")) lowering::set_enabled(false);
    }
};

[[maybe_unused]] ::testing::Environment* const tree_evaluation =
    ::testing::AddGlobalTestEnvironment(new TreeEvaluation);

} // namespace
