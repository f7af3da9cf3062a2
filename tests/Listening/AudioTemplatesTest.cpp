/*
 * Checks two ways of turning a set of pitches into a template that sums to 1: one lays Gaussian
 * lobes at the partials of each pitch, the other adds up rows of a fixed piano table. Both give a
 * flat template when no usable pitch remains. The helpers build and inspect templates on one grid
 * of 513 bins, spaced 44100 / 4096 = 10.77 Hz apart.
 */
#include "Listening/AudioTemplates.h"
#include "Base/Error.h"
#include "Listening/AudioPianoTable.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using host_console::Capture;
using host_console::LineKind;

namespace {

const std::vector<double> default_harmonics{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

SpectralGrid default_grid() {
    return SpectralGrid::make(44100.0f, 4096, 512);
}

std::vector<float> harmonic(std::vector<float> pitches, float variance,
                            std::vector<double> harmonics = default_harmonics) {
    std::vector<float> t{1.0f, 2.0f}; // whatever it held before is replaced
    make_harmonic_template(t, pitches, harmonics, variance, 440.0, default_grid());
    return t;
}

bool is_flat(const std::vector<float>& t) {
    return std::all_of(t.begin(), t.end(), [&](float v) { return std::fabs(v - t[0]) < 1e-9f; });
}

// Searches the bins from up to but not including to, and returns an index counted from bin 0; on a
// tie the lowest bin wins.
std::size_t peak(const std::vector<float>& t, std::size_t from = 0, std::size_t to = 513) {
    return std::max_element(t.begin() + from, t.begin() + to) - t.begin();
}

TEST(AudioTemplatesTest, HarmonicModelPlacesLobesOnTheGrid) {
    const SpectralGrid g = default_grid();
    // The fundamental of A4 snaps to bin 41 and its lobe is one bin spacing wide.
    EXPECT_FLOAT_EQ(snap_to_grid(440.0f, g.frequencies), g.frequencies[41]);
    EXPECT_FLOAT_EQ(snap_to_grid(g.frequencies[7], g.frequencies), g.frequencies[7]);
    // Above the top of the grid, near 5.5 kHz, a frequency comes back unchanged instead of being
    // pulled to the last bin.
    EXPECT_FLOAT_EQ(snap_to_grid(9000.0f, g.frequencies), 9000.0f);
    auto a4 = harmonic({69}, 0.3f);
    ASSERT_EQ(a4.size(), 513u);
    EXPECT_NEAR(std::accumulate(a4.begin(), a4.end(), 0.0), 1.0, 1e-5);
    EXPECT_EQ(peak(a4), 41u);
    // One bin away the Gaussian of width = resolution gives exp(-1/2) of the centre.
    const float floor = a4[300];
    EXPECT_NEAR((a4[42] - floor) / (a4[41] - floor), std::exp(-0.5), 0.02);
    // The tenth partial (about 4400 Hz) is wider: about 77 Hz, seven bins.
    const std::size_t tenth = peak(a4, 400, 420);
    EXPECT_NEAR(g.frequencies[tenth], 4400.0, g.resolution);
    EXPECT_NEAR((a4[tenth + 7] - floor) / (a4[tenth] - floor),
                std::exp(-0.5 * std::pow(7 * g.resolution / 76.9, 2)), 0.05);
}

TEST(AudioTemplatesTest, EquivalentPitchesGiveEqualTemplates) {
    struct Case {
        // Pitches may be MIDI numbers or midicents, their sign is ignored, and a zero counts as no
        // pitch.
        std::vector<float> a, b;
    } cases[] = {{{69}, {6900}}, {{69}, {-69}}, {{60, 0, 64}, {60, 64}}, {{}, {0, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(harmonic(c.a, 0.3f), harmonic(c.b, 0.3f));
    EXPECT_TRUE(is_flat(harmonic({}, 0.3f)));
    EXPECT_FLOAT_EQ(harmonic({}, 0.3f)[0], 1.0f / 513);
}

TEST(AudioTemplatesTest, PartialsReachingTheTopOfTheGridAreDroppedWhole) {
    // C8: only the fundamental fits below 5.5 kHz; with a wide spread even it reaches
    // past the top and the template is flat.
    EXPECT_EQ(harmonic({108}, 0.3f), harmonic({108}, 0.3f, {1}));
    EXPECT_FALSE(is_flat(harmonic({108}, 0.3f)));
    // Two semitones at 4186 Hz are about 513 Hz, against some 1326 Hz left below the top.
    EXPECT_TRUE(is_flat(harmonic({108}, 2.0f)));
}

TEST(AudioTemplatesTest, PianoTableHasThePropertiesThePianoModeExpects) {
    const AudioPianoTable& table = AudioPianoTable::get();
    float low = 1e9f, high = 0.0f;
    for (int i = 0; i < AudioPianoTable::keys; ++i) {
        const auto& r = table.row(i);
        ASSERT_EQ(r.size(), 513u);
        low = std::min(low, *std::min_element(r.begin(), r.end()));
        high = std::max(high, *std::max_element(r.begin(), r.end()));
        const double sum = std::accumulate(r.begin(), r.end(), 0.0);
        EXPECT_GE(sum, 2583.0 - 1.0) << i;
        EXPECT_LE(sum, 6185.0 + 1.0) << i;
    }
    EXPECT_GT(low, 0.04f);
    EXPECT_LT(low, 0.1f);
    EXPECT_NEAR(high, 534.0f, 0.5f);
    // A row is the MIDI number minus 21: row 48 is A4, 440 Hz, at bin 41. The strongest bin need
    // not be the fundamental, as row 0 peaks near 108 Hz while its note is 27.5 Hz.
    struct Peak {
        int row;
        std::size_t bin;
    } peaks[] = {{0, 10}, {24, 10}, {48, 41}, {60, 82}, {87, 398}};
    for (const Peak& p : peaks)
        EXPECT_EQ(peak(table.row(p.row)), p.bin) << p.row;
    // A4's second partial stands out near bin 82.
    EXPECT_EQ(peak(table.row(48), 76, 88), 82u);
    // Unlike the harmonic model, the lookup refuses a negative pitch, and it does not round 6950
    // to a neighbouring key.
    struct Key {
        float midicents;
        int row; // -1: not a key
    } keys[] = {{2100, 0}, {10800, 87}, {2000, -1}, {10900, -1}, {6950, -1}, {-6900, -1}};
    for (const Key& k : keys)
        EXPECT_EQ(table.find(k.midicents), k.row < 0 ? nullptr : &table.row(k.row)) << k.midicents;
}

TEST(AudioTemplatesTest, PianoModelSumsRowsAndReportsMissingKeys) {
    const AudioPianoTable& table = AudioPianoTable::get();
    std::vector<float> chord;
    make_piano_template(chord, {60, 64, 6700}, 513);
    // Each bin starts from 1e-4, so a set without a single piano key still normalises, to 1/513
    // everywhere.
    std::vector<double> expected(513, 1e-4);
    for (int key : {60, 64, 67})
        for (int k = 0; k < 513; ++k)
            expected[k] += table.row(key - 21)[k];
    const double sum = std::accumulate(expected.begin(), expected.end(), 0.0);
    for (int k = 0; k < 513; ++k)
        ASSERT_NEAR(chord[k], expected[k] / sum, 1e-6) << k;

    Capture capture;
    reset_global_error_counter();
    std::vector<float> missing;
    make_piano_template(missing, {20, 60.5f}, 513);
    EXPECT_TRUE(is_flat(missing));
    EXPECT_EQ(get_global_error_counter(), 2);
    auto errors = capture.texts(LineKind::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("Pitch 2000 not present on a piano! IGNORED!"), std::string::npos);
}

} // namespace
