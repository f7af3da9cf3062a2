/*
 * Checks the tempo oscillator against fixed numbers: first the table that turns a coherence into a
 * concentration, then single correction steps that use it to adjust tempo and coherence.
 */
#include "Listening/TempoOscillator.h"

#include <gtest/gtest.h>

TEST(TempoOscillator, ConcentrationTable) {
    const auto& t = t_tempo::kappa_table();
    const struct {
        std::size_t i;
        double a;
    } rows[] = {{0, 0.44639},    {500, 0.59613},  {1000, 0.69777}, {2000, 0.80999},
                {4000, 0.89338}, {6500, 0.93072}, {9000, 0.94860}};
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(t[r.i], r.a) << r.i;
    int equal_pairs = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        ASSERT_GE(t[i], t[i - 1]);
        equal_pairs += t[i] == t[i - 1];
    }
    // With five decimals, neighbouring entries become equal where the curve flattens out.
    EXPECT_EQ(equal_pairs, 715);

    const struct {
        double r, kappa;
    } lookups[] = {{0.3, 1.0}, {0.99, 10.0}, {0.69777, 1.999}, {-0.69777, 1.999}};
    // Entry i stands for 1 + i / 1000. Values off the table's ends give 1 or 10, the sign is
    // ignored, and 0.69777, entry 1000, gives the step before it, 1.999.
    for (const auto& l : lookups)
        EXPECT_NEAR(t_tempo::kappa_of(l.r), l.kappa, 1e-12) << l.r;
}

TEST(TempoOscillator, CorrectionSteps) {
    struct Case {
        double tempo, coherence, a, b, kappa_min, eta;
        double want_tempo, want_coherence;
    };
    const Case cases[] = {
        // A late onset of 0.1 beat from a confident oscillator.
        {120, 0.94, 1.0, 1.1, 1.0, 0.9, 116.018, 0.822115},
        // A phase error of 0.5 with the widest gain (a coherence held low): 1/30 * atan(15).
        {120, 0.3, 1.0, 1.5, 1.0, 0.0, 120 / (1 + 0.050141), 0.3},
        // Errors beyond half a beat saturate.
        {120, 0.3, 1.0, 1.8, 1.0, 0.0, 120 / (1 + 0.050141), 0.3},
        {120, 0.3, 3.0, 1.0, 1.0, 0.0, 120 / (1 - 0.050141), 0.3},
        // No gain left: the tempo stays.
        {120, 0.94, 1.0, 1.1, 11.0, 0.9, 120, 0.822115},
    };
    for (const Case& c : cases) {
        t_tempo osc;
        osc.kappa_min = c.kappa_min;
        osc.eta = c.eta;
        double tempo = c.tempo, coherence = c.coherence;
        // Both are updated in place. For the first case coherence becomes 0.94 - 0.9 * (0.94 -
        // cos(2 pi * 0.1)) = 0.822115.
        osc.tempoOsc(0, c.a, c.b, tempo, coherence);
        EXPECT_NEAR(tempo, c.want_tempo, 2e-3) << c.a << " " << c.b;
        EXPECT_NEAR(coherence, c.want_coherence, 1e-6) << c.a << " " << c.b;
    }
}
