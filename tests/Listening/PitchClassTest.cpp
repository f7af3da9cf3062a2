#include "Listening/PitchClass.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(PitchClass, SilenceTranspositionAndText) {
    struct Case {
        std::vector<float> pitches;
        bool silent;
        std::string text;
    };
    const Case cases[] = {
        {{}, true, "( )"},
        {{0}, true, "( 0 )"},
        {{0, 60, 0}, true, "( 0 60 0 )"},
        {{60, 0}, false, "( 60 0 )"},
        {{6000, 6400}, false, "( 6000 6400 )"},
    };
    for (const auto& c : cases) {
        PitchClass pc(c.pitches, 0.5f);
        EXPECT_EQ(pc.isSilence(), c.silent) << c.text;
        EXPECT_EQ(pc.toString(), c.text);
    }
    PitchClass pc({6000, -6200, 0}, 0.5f);
    pc.transposePitches(100);
    EXPECT_EQ(pc.pitches, (std::vector<float>{6100, -6300, 0}));
}

TEST(PitchClass, OrderIsAStrictKey) {
    const PitchClass wide({60}, 0.5f), narrow({60}, 0.3f), prefix({}, 0.5f), higher({61}, 0.1f);
    PitchClass piano({60}, 0.5f);
    piano.piano = true;
    EXPECT_TRUE(narrow < wide);
    EXPECT_FALSE(wide < narrow);
    EXPECT_TRUE(prefix < wide);
    EXPECT_TRUE(wide < higher);
    EXPECT_TRUE(wide < piano);
    EXPECT_TRUE(wide == PitchClass({60}, 0.5f));
    // A NaN variance is reported but must not break the table's order.
    const PitchClass nan({60}, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(wide < nan);
    EXPECT_FALSE(nan < wide);
    EXPECT_FALSE(nan < nan);
}

} // namespace
