/*
 * Checks PitchClass as a value and as a key. Silence, text and transposition are read from small
 * sets, then sets of different lengths are copied, moved and assigned over one another. The last
 * test fixes the order, where pitches count before variance and variance before the piano flag.
 */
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
    // The first pitch decides: an empty set or a leading 0 is silent even when 60 follows, while a
    // 0 after 60 is not.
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
    // A negative pitch keeps its sign and moves in magnitude, -6200 to -6300, and 0 stays 0.
    pc.transposePitches(100);
    EXPECT_EQ(pc.pitches, (std::vector<float>{6100, -6300, 0}));
}

// Sets up to four pitches are held in place, longer ones in a block: copies, moves and
// the order must not tell the two apart.
TEST(PitchClass, CopiesMovesAndOrderAcrossSetSizes) {
    const std::vector<std::vector<float>> sets = {{},
                                                  {6000},
                                                  {6000, 6400, 6700, 7200},
                                                  {6000, 6400, 6700, 7200, 7600},
                                                  {-6000, 0, 1, 2, 3, 4, 5}};
    std::vector<PitchClass> all;
    for (const auto& set : sets) {
        PitchClass pc(set, 0.5f);
        EXPECT_EQ(pc.pitches, set);
        PitchClass copy = pc;
        EXPECT_TRUE(copy == pc);
        PitchClass moved = std::move(copy);
        EXPECT_EQ(moved.pitches, set);
        // Assigning over every other set covers both directions between in-place and block
        // storage, as well as a set onto its equal.
        for (const auto& other : sets) {
            PitchClass target(other, 0.5f);
            target = moved;
            EXPECT_EQ(target.pitches, set);
            PitchClass stolen(other, 0.5f);
            stolen = PitchClass(set, 0.5f);
            EXPECT_EQ(stolen.pitches, set);
            EXPECT_EQ(PitchClass(set, 0.5f) < PitchClass(other, 0.5f), set < other);
        }
        all.push_back(std::move(moved));
    }
    // The seven-pitch set shrinks to a single 0 and must then read as silence.
    all.back().pitches.assign(1, 0.0f);
    EXPECT_TRUE(all.back().isSilence());
    all[3].transposePitches(100);
    EXPECT_EQ(all[3].pitches, (std::vector<float>{6100, 6500, 6800, 7300, 7700}));
}

TEST(PitchClass, OrderIsAStrictKey) {
    // higher has the smallest variance yet sorts after wide, since 61 against 60 settles it first;
    // prefix sorts before wide because it runs out of pitches.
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
    // NaN sorts after numbers. With a plain float comparison it would tie with both 0.3 and 0.5,
    // which are themselves ordered, and a sorted table could not rely on its keys.
    EXPECT_TRUE(wide < nan);
    EXPECT_FALSE(nan < wide);
    EXPECT_FALSE(nan < nan);
}

} // namespace
