/*
 * Checks that the listening settings change only on acceptable input and tell the user about it.
 * Tempo parameters are tried on a fresh object per case, with tempo and error count compared
 * before and after. The follower switch is instead stepped through one object, so each step
 * depends on the state the previous one left.
 */
#include "Listening/ListeningSettings.h"
#include "Base/Error.h"
#include "Listening/CorvAlign.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using host_console::Capture;
using host_console::LineKind;

namespace {

TEST(ListeningSettings, TempoOscillatorParametersAreChecked) {
    const struct {
        // Both ranges include their ends, 0 to 1 for smoothness and 100 to 500 for alpha, and NaN
        // is refused in either.
        bool smoothness; // else alpha
        double value;
        bool accepted;
    } cases[] = {
        {true, 0.25, true},   {true, 0.0, true},     {true, 1.0, true},   {true, 1.5, false},
        {true, -0.1, false},  {true, NAN, false},    {false, 100, true},  {false, 500, true},
        {false, 99.9, false}, {false, 500.1, false}, {false, NAN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.smoothness << " " << c.value);
        Capture capture;
        ListeningSettings s(nullptr);
        const t_tempo before = s.tempo;
        const int errors = get_global_error_counter();
        if (c.smoothness)
            s.tempo_smoothness(c.value);
        else
            s.tempo_alpha(c.value);
        EXPECT_EQ(get_global_error_counter() - errors, c.accepted ? 0 : 1);
        // Smoothness is stored as its complement: 0.25 gives an eta of 0.75. A refused value, or
        // one meant for the other parameter, must leave the old number in place.
        const double rate = c.smoothness && c.accepted ? 1 - c.value : before.eta;
        const double alpha = !c.smoothness && c.accepted ? c.value : before.alpha;
        EXPECT_DOUBLE_EQ(s.tempo.eta, rate);
        EXPECT_DOUBLE_EQ(s.tempo.alpha, alpha);
        if (c.accepted) {
            char line[64];
            std::snprintf(line, sizeof line,
                          c.smoothness ? "Tempo smoothness set to %f." : "Tempo alpha set to %f.",
                          c.value);
            EXPECT_EQ(capture.texts(LineKind::post).at(0), line);
        } else if (c.smoothness) {
            EXPECT_EQ(capture.texts(LineKind::error).at(0),
                      "Tempo smoothness parameter should be between 0.0 and 1.0!");
        }
    }
}

TEST(ListeningSettings, FollowerSwitchSaysOnlyWhatChanges) {
    const struct {
        long on;
        bool after;
        const char* line; // null: nothing posted
    } steps[] = {
        {1, true, nullptr},
        {0, false, "Suivi OFF."},
        {0, false, nullptr},
        {5, true, "Suivi ON."},
    };
    // The switch starts on, which is why the first step posts nothing. Any nonzero argument means
    // on, as 5 shows.
    ListeningSettings s(nullptr);
    for (const auto& step : steps) {
        Capture capture;
        EXPECT_EQ(s.corvala_suivi(step.on), step.after);
        EXPECT_EQ(s.follower, step.after);
        const auto posts = capture.texts(LineKind::post);
        if (step.line) {
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0], step.line);
        } else {
            EXPECT_TRUE(posts.empty());
        }
    }
}

} // namespace
