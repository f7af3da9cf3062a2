// Tempo maps from markers, from the score's tempo marks, and the predicted tempo.
#include "Base/Error.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include "Exp/Maps/NimTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Points = std::vector<std::pair<double, double>>;

sim_t markers(const Points& p) {
    sim_t m(new ScalarInterpolatedMap);
    m->init(IT_LINEAR, p[0].first, p[0].second, p.size() > 1 ? p[1].first - p[0].first : 0,
            p.size() > 1 ? p[1].second : p[0].second);
    for (size_t i = 2; i < p.size(); ++i)
        m->add_last(IT_LINEAR, p[i].first - p[i - 1].first, p[i].second);
    return m;
}

// Expected value by sampling points (x, y) of the result.
void expect_samples(const sim_t& m, const Points& samples) {
    ASSERT_TRUE(m);
    for (auto [x, y] : samples)
        EXPECT_NEAR(m->apply(x), y, 1e-9) << "at " << x;
}

TEST(TempoMapTest, MarkersBecomeConstantTempos) {
    sim_t a = ScalarInterpolatedMap::get_bpm_from_beatpos(*markers({{0, 0}, {2, 1}, {4, 3}}));
    expect_samples(a, {{0, 120}, {1.9, 120}, {2.5, 60}, {3.9, 60}});
    EXPECT_EQ(a->breakpoints, (std::vector<double>{0, 2, 4}));

    sim_t b = ScalarInterpolatedMap::get_bpm_from_beatpos(*markers({{0, 5}, {1, 5}, {2, 6}}));
    expect_samples(b, {{0, 60}, {1.5, 60}});
    EXPECT_EQ(b->breakpoints.back(), 2.0);
}

TEST(TempoMapTest, TooFewMarkersAreReported) {
    const int errors = get_global_error_counter();
    EXPECT_FALSE(ScalarInterpolatedMap::get_bpm_from_beatpos(*markers({{0, 0}})));
    EXPECT_FALSE(ScalarInterpolatedMap::get_bpm_from_beatpos(*markers({{0, 3}, {1, 3}, {2, 2}})));
    EXPECT_EQ(get_global_error_counter(), errors + 2);
}

TEST(TempoMapTest, FutureTempoScalesUntilTheReset) {
    const double inf = std::numeric_limits<double>::infinity();
    sim_t flat(new ScalarInterpolatedMap(IT_LINEAR, 0, 60, 10, 60));
    sim_t two(new ScalarInterpolatedMap(IT_LINEAR, 0, 60, 4, 60));
    two->add_last(IT_LINEAR, 6, 90, 90);
    sim_t short4(new ScalarInterpolatedMap(IT_LINEAR, 0, 60, 4, 60));
    struct Case {
        sim_t m;
        double r, xr, xn, xe;
        Points samples;
    } cases[] = {
        {flat, 2, inf, 2, 6, {{2, 120}, {5.9, 120}, {6, 0}, {8, 0}}},
        {two, 2, 4, 2, 6, {{2, 120}, {3.9, 120}, {4, 90}, {5.9, 90}, {6, 0}}},
        {short4, 2, 5, 2, 7, {{2, 120}, {4.9, 120}, {5, 60}, {6.9, 60}, {7, 0}}},
        {flat, 2, inf, 6, 6, {{5, 0}, {6, 0}, {7, 0}}},
        {short4, 2, inf, 2, inf, {{3, 120}, {100, 120}}},
        {short4, 2, 3, 2, inf, {{2.5, 120}, {3.5, 60}, {100, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.xr << " " << c.xn << " " << c.xe);
        expect_samples(c.m->compute_future_tempo(c.r, c.xr, c.xn, c.xe), c.samples);
    }
}

using EasedFutureTempoTest = NimTest;

// An eased segment is followed by a straight piece from the current position; only the
// cut at the horizon approximates the easing, and says so once.
TEST_F(EasedFutureTempoTest, TheFirstPieceIsStraightAndTheHorizonCutsOnce) {
    sim_t m(new ScalarInterpolatedMap(IT_QUAD_IN, 0, 60, 8, 120));
    m->add_last(IT_LINEAR, 4, 120, 120);
    const double y2 = m->apply(2), y4 = m->apply(4), y6 = m->apply(6);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double r, xr, xn, xe;
        Points samples;
        std::vector<std::string> notes;
    } cases[] = {
        // Within the eased segment: one straight piece, scaled all along.
        {2, inf, 2, 6, {{2, 2 * y2}, {4, y2 + y6}, {6, 0}}, {}},
        // The reset inside it: scaled up to the reset, the map's own values after it, and
        // the next segment cut exactly at the horizon.
        {2, 4, 2, 10, {{3, y2 + y4}, {6, (y4 + 120) / 2}, {9, 120}, {10, 0}}, {}},
        // From the first breakpoint: the eased segment is cut at the horizon.
        {1, inf, 0, 4, {{0, 60}, {4, 0}}, {"Aproximate keep_before in NIM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.xr << " " << c.xn << " " << c.xe);
        forget();
        expect_samples(m->compute_future_tempo(c.r, c.xr, c.xn, c.xe), c.samples);
        EXPECT_EQ(posts(), c.notes);
    }
}

TEST(TempoMapTest, ScoreTempoMarksAndResetPositions) {
    corvala_core core;
    GlobalEnvironment& genv = *core.global_environment();
    // The reset positions that a tempo map from score marks (0, 120), (8, -90), (16, 60)
    // gives through the musician data: the modulated mark is no reset.
    ProtectEnv hold(&genv);
    sim_t m(new ScalarInterpolatedMap(IT_LINEAR, 0, 120, 8, 120));
    m->add_last(IT_LINEAR, 8, 90, 90);
    m->add_last(IT_LINEAR, 0, 60, 60);
    genv.set_musician_bpm_sim(m, 0, 0);
    EXPECT_NEAR(genv.convert_ideal_beat2sec(8), 4.0, 1e-9);
    EXPECT_NEAR(genv.convert_ideal_beat2sec(16), 4.0 + 8 * 60.0 / 90, 1e-9);
    EXPECT_NEAR(genv.convert_ideal_beat2sec(20), 4.0 + 8 * 60.0 / 90 + 4, 1e-9);
    EXPECT_NEAR(genv.get_duration_in_beats_using_ideal_nims(0, 4.0, 1.0), 8.0, 1e-9);
    EXPECT_DOUBLE_EQ(genv.get_ideal_tempo_bpm(10), 90.0);
}

} // namespace
