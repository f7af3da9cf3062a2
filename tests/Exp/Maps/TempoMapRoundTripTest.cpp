// The schedulers' chain on tempo maps: beats per minute, inverted into minutes per beat,
// scaled into seconds per beat, integrated into the beat-to-second map and reversed into
// the second-to-beat map. A beat converted to seconds and back must come home.
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include "Exp/Maps/NimTestSupport.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

struct Chain {
    sim_t seconds; // beat -> second
    sim_t beats;   // second -> beat
};

Chain chain(const ScalarInterpolatedMap& bpm, double from) {
    sim_t spb = bpm.inverse_symb();
    spb->scale_in_place(60);
    sim_t seconds = spb->integrate_symb(from, 0);
    sim_t beats = seconds->reciproc();
    return {seconds, beats};
}

ScalarInterpolatedMap accelerando() {
    ScalarInterpolatedMap m(IT_LINEAR, 0, 60, 8, 120);
    m.add_last(0.0);
    return m;
}

ScalarInterpolatedMap with_jumps() {
    ScalarInterpolatedMap m(60, 0, 2);
    m.add_last(IT_LINEAR, 0, 60, 90);
    m.add_last(IT_LINEAR, 4, 90, 45);
    m.add_last(IT_LINEAR, 0, 45, 132);
    m.add_last(IT_LINEAR, 3, 132);
    return m;
}

ScalarInterpolatedMap curved() {
    ScalarInterpolatedMap m(IT_QUAD_IN, 0, 60, 4, 100);
    m.add_last(IT_EXP_OUT, 4, 70);
    m.add_last(IT_SINE_IN_OUT, 2.5, 140);
    m.add_last(IT_BOUNCE_OUT, 1, 80);
    m.add_last(0.0);
    return m;
}

// A long performance: a thousand segments of varied shapes, widths and tempi.
ScalarInterpolatedMap long_map() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> width(0.25, 3.0);
    std::uniform_real_distribution<double> tempo(40, 180);
    const interpolate_type kinds[] = {IT_LINEAR, IT_LINEAR, IT_QUAD_OUT, IT_SINE_IN_OUT};
    ScalarInterpolatedMap m(IT_LINEAR, 0, 60, 1, tempo(rng));
    for (int i = 1; i < 1000; ++i) {
        if (i % 17 == 0) m.add_last(IT_LINEAR, 0, tempo(rng)); // a jump
        m.add_last(kinds[i % 4], width(rng), tempo(rng));
    }
    return m;
}

struct RoundTrip {
    const char* name;
    std::function<ScalarInterpolatedMap()> bpm;
    double from;
};

void PrintTo(const RoundTrip& r, std::ostream* os) {
    *os << r.name;
}

class TempoMapRoundTripTest : public NimTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(TempoMapRoundTripTest, BeatToSecondToBeat) {
    const ScalarInterpolatedMap bpm = GetParam().bpm();
    const double from = GetParam().from;
    const Chain c = chain(bpm, from);
    EXPECT_TRUE(c.seconds->check(true));
    EXPECT_TRUE(c.beats->check(true));
    EXPECT_TRUE(c.seconds->is_increasing());
    const double to = bpm.domain_end() + 5;
    for (double b = from; b <= to; b += 0.0625) {
        const double s = c.seconds->apply(b);
        ASSERT_TRUE(std::isfinite(s)) << b;
        EXPECT_NEAR(c.beats->apply(s), b, 1e-9) << "beat " << b << ", second " << s;
    }
    EXPECT_EQ(error_count(), 0);
}

// The bits of an answer, so that NaN answers compare too.
std::uint64_t bits(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

// What a scheduler asks at its wake-ups: dates 1 ms apart across the map and past both
// ends, a step back now and then, every breakpoint and its neighbours, and the odd ones.
std::vector<double> wake_up_dates(const ScalarInterpolatedMap& m) {
    std::vector<double> xs;
    const double lo = m.domain_start() - 1, hi = m.domain_end() + 3;
    int k = 0;
    for (double x = lo; x <= hi; x += 0.001, ++k) {
        xs.push_back(x);
        if (k % 97 == 0) xs.push_back(x - 0.5);
        if (k % 89 == 0) xs.push_back(x);
    }
    for (const double b : m.breakpoints)
        for (const double x : {std::nextafter(b, -INF), b, std::nextafter(b, INF), b})
            xs.push_back(x);
    for (const double x : {INF, -INF, std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, hi})
        xs.push_back(x);
    return xs;
}

// A kept stretch answers as the full lookup does, bit for bit, on both maps of the chain
// and whatever the order of the dates asked.
TEST_P(TempoMapRoundTripTest, KeptStretchesAnswerAsTheLookup) {
    const Chain c = chain(GetParam().bpm(), GetParam().from);
    for (const sim_t& m : {c.seconds, c.beats}) {
        for (const double x : wake_up_dates(*m)) {
            const double kept = m->apply_kept(x);
            ASSERT_EQ(bits(kept), bits(m->apply(x))) << "at " << x;
        }
    }
}

// Piecewise constant: every conversion inside a stretch is kept.
ScalarInterpolatedMap tempo_changes() {
    ScalarInterpolatedMap m(60, 0, 2);
    m.add_last(IT_LINEAR, 3, 90, 90);
    m.add_last(IT_LINEAR, 0.5, 45, 45);
    m.add_last(IT_LINEAR, 7, 137, 137);
    m.add_last(0.0);
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, TempoMapRoundTripTest,
    ::testing::Values(RoundTrip{"constant", [] { return ScalarInterpolatedMap(72, 0, 4); }, 0},
                      RoundTrip{"accelerando", accelerando, 0},
                      RoundTrip{"from_inside_a_segment", accelerando, 1.3},
                      RoundTrip{"jumps", with_jumps, 0},
                      RoundTrip{"tempo_changes", tempo_changes, 0},
                      RoundTrip{"tempo_changes_from_inside", tempo_changes, 2.7},
                      RoundTrip{"curved", curved, 0}, RoundTrip{"before_the_map", curved, -2},
                      RoundTrip{"thousand_segments", long_map, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

using TempoChainTest = NimTest;

// A linear tempo is integrated exactly: from T0 to T1 over D beats, the time to beat b is
// (60·D / (T1 - T0))·ln(1 + (T1 - T0)·b / (T0·D)).
TEST_F(TempoChainTest, LinearTempoIsExact) {
    const Chain c = chain(accelerando(), 0);
    for (double b : {0.0, 1.0, 3.5, 8.0}) {
        const double expected = 8 * std::log(1 + b / 8);
        EXPECT_NEAR(c.seconds->apply(b), expected, 1e-12) << b;
    }
    EXPECT_NEAR(c.seconds->apply(10), 8 * std::log(2.0) + 1, 1e-12);
}

// A tempo that hardly changes divides by a tiny slope in its closed forms: the seconds and
// the round trip must keep their precision all the same.
TEST_F(TempoChainTest, NearlyConstantTempo) {
    for (double change : {1.0, 1e-3, 1e-6, 1e-9, 1e-12}) {
        ScalarInterpolatedMap bpm(IT_LINEAR, 0, 60, 4, 60 + change);
        bpm.add_last(IT_LINEAR, 500, 90);
        bpm.add_last(0.0);
        const Chain c = chain(bpm, 0);
        const double expected = (4 * 60 / change) * std::log1p(change * 3 / (60 * 4));
        EXPECT_NEAR(c.seconds->apply(3), expected, 1e-12) << change;
        for (double b = 0; b < 520; b += 0.37)
            EXPECT_NEAR(c.beats->apply(c.seconds->apply(b)), b, 1e-9) << change << " at " << b;
    }
}

// A tempo falling to 0 never reaches its end: the seconds grow without bound before it,
// and the map reads no NaN anywhere.
TEST_F(TempoChainTest, TempoFallingToRest) {
    ScalarInterpolatedMap bpm(IT_LINEAR, 0, 60, 4, 0);
    bpm.add_last(IT_LINEAR, 2, 60);
    const Chain c = chain(bpm, 0);
    EXPECT_NEAR(c.seconds->apply(2), -4 * std::log(0.5), 1e-12);
    EXPECT_EQ(c.seconds->apply(4), INF);
    EXPECT_EQ(c.seconds->apply(5), INF);
    for (double b = 0; b < 4; b += 0.25)
        EXPECT_NEAR(c.beats->apply(c.seconds->apply(b)), b, 1e-9) << b;
    for (double s : {0.0, 1.0, 100.0, 1e6})
        EXPECT_LE(c.beats->apply(s), 4);
    EXPECT_EQ(error_count(), 0);
}

// From a tempo at rest the time to any later beat is infinite.
TEST_F(TempoChainTest, TempoStartingAtRest) {
    ScalarInterpolatedMap bpm(IT_LINEAR, 0, 0, 2, 60);
    bpm.add_last(0.0);
    const Chain c = chain(bpm, 0);
    EXPECT_EQ(c.seconds->apply(0.5), INF);
    EXPECT_EQ(c.seconds->apply(3), INF);
    for (double x : {0.0, 0.5, 3.0})
        EXPECT_FALSE(std::isnan(c.beats->apply(x))) << x;
    EXPECT_EQ(error_count(), 0);
}

} // namespace
