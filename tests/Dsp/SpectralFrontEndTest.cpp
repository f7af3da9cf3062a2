/*
 * Checks the spectral front end against results that can be worked out by hand: the frequency
 * grid, the magnitudes of simple frames, and the calls it must refuse. set_analysis has to succeed
 * before magnitudes gives anything, and the frame passed later must have the window length set
 * there. The gain is a separate setting that scales the magnitudes.
 */
#include "Dsp/SpectralFrontEnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

constexpr std::size_t N = 4096;

TEST(SpectralFrontEndTest, GridOfTheDefaultAnalysis) {
    SpectralFrontEnd fe;
    ASSERT_TRUE(fe.set_analysis(44100.0f, N, 512));
    const SpectralGrid g = fe.grid();
    EXPECT_EQ(g.bins, 513);
    ASSERT_EQ(g.frequencies.size(), 513u);
    // The spacing divides by N - 2, giving about 10.772 Hz, where 44100 / 4096 would give 10.767.
    // The tolerance is tight enough to tell the two apart.
    EXPECT_NEAR(g.resolution, 44100.0 / 4094.0, 1e-3);
    EXPECT_NEAR(g.frequencies[41], 41 * 44100.0 / 4094.0, 1e-2);
}

TEST(SpectralFrontEndTest, MagnitudesOfKnownFrames) {
    const float c = 0.25f, a = 0.5f;
    const int k0 = 100;
    // The expected values fit a Hann window scaled to a mean of 1, with no division by N. The
    // constant 0.25 gives 0.25 * 4096 = 1024 in bin 0 and half of that, 512, in bin 1.
    struct Case {
        const char* name;
        std::function<float(std::size_t)> sample;
        float gain;
        // expected non-zero bins (bin, value); every other bin is ~0
        std::vector<std::pair<std::size_t, double>> peaks;
    } cases[] = {
        {"constant", [&](std::size_t) { return c; }, 1.0f, {{0, c * N}, {1, c * N / 2}}},
        {"cosine",
         [&](std::size_t i) {
             return a * static_cast<float>(std::cos(2 * std::numbers::pi * k0 * i / N));
         },
         1.0f,
         {{k0 - 1, a * N / 4}, {k0, a * N / 2}, {k0 + 1, a * N / 4}}},
        {"alternating",
         [&](std::size_t i) { return i % 2 ? -c : c; },
         1.0f,
         {{N / 2 - 1, c * N / 2}, {N / 2, c * N}}},
        {"constant, gain 2", [&](std::size_t) { return c; }, 2.0f, {{0, 2 * c * N}, {1, c * N}}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        SpectralFrontEnd fe;
        ASSERT_TRUE(fe.set_analysis(44100.0f, N, 512));
        ASSERT_TRUE(fe.set_input_gain(cs.gain));
        std::vector<float> frame(N);
        for (std::size_t i = 0; i < N; ++i)
            frame[i] = cs.sample(i);
        std::vector<float> out;
        ASSERT_TRUE(fe.magnitudes(frame.data(), N, out));
        ASSERT_EQ(out.size(), N / 2 + 1);
        std::vector<double> expected(out.size(), 0.0);
        for (auto [bin, value] : cs.peaks)
            expected[bin] = value;
        for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_NEAR(out[k], expected[k], 1e-3 * N) << "bin " << k;
    }
}

TEST(SpectralFrontEndTest, RefusesWhatItCannotComputeSafely) {
    SpectralFrontEnd fe;
    // The 42 in out is a mark: a refused call must leave the caller's vector as it was.
    std::vector<float> frame(N, 1.0f), out{42.0f};
    EXPECT_FALSE(fe.magnitudes(frame.data(), N, out));  // no set-up yet
    EXPECT_FALSE(fe.set_analysis(44100.0f, 3000, 512)); // not a power of two
    EXPECT_FALSE(fe.set_analysis(0.0f, N, 512));
    ASSERT_TRUE(fe.set_analysis(44100.0f, N, 512));
    EXPECT_FALSE(fe.magnitudes(frame.data(), N / 2, out)); // a frame cut for another window
    EXPECT_EQ(out, std::vector<float>{42.0f});
    EXPECT_FALSE(fe.set_input_gain(std::nanf("")));
    EXPECT_FALSE(fe.set_input_gain(-1.0f));
    EXPECT_FLOAT_EQ(fe.input_gain(), 1.0f);
}

} // namespace
