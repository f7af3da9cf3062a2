/*
 * Runs AudioObservation through its frame cycle: begin_frame takes a spectrum and settles silence
 * and correction, register_pitch_set names the wanted pitch sets, and end_frame computes their
 * values and drops the sets that were not registered. Values are therefore read from the table
 * only after end_frame. Other tests take the likelihood by itself, the setters with their posts,
 * and entries that outlive a change of key or grid. The error counter is global, so the test that
 * reads it resets it first.
 */
#include "Listening/AudioObservation.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <cmath>

using host_console::Capture;
using host_console::LineKind;

namespace {

std::vector<float> flat(std::size_t n, float v) {
    return std::vector<float>(n, v);
}

std::vector<float> one_bin(std::size_t n, std::size_t at, float v) {
    std::vector<float> s(n, 0.0f);
    s[at] = v;
    return s;
}

TEST(AudioObservationTest, KlLikelihoodInEveryMode) {
    // Both vectors sum to 1 and share a zero bin, which must add nothing rather than spoil the
    // sum. From p to q the divergence is 0.5 ln 2 - 0.25 ln 2 = 0.173, so the expected likelihood
    // is exp(-0.5 * 0.173) = 0.917.
    const std::vector<float> p{0.5f, 0.25f, 0.25f, 0.0f}, q{0.25f, 0.25f, 0.5f, 0.0f};
    const double left = 0.5 * std::log(2.0) + 0.25 * std::log(0.5);
    struct Case {
        int mode;
        std::vector<float> p, q;
        double divergence;
    } cases[] = {
        {0, p, p, 0.0},
        {1, p, p, 0.0},
        {2, p, p, 0.0},
        {0, p, q, left},
        {1, p, q, left}, // this pair is symmetric
        {2, p, q, 0.5 * (0.25 * std::log(2.0) + 0.25 * std::log(2.0))},
    };
    for (const Case& c : cases) {
        AudioObservation obs;
        obs.observation_kl_mode(c.mode);
        EXPECT_NEAR(obs.KL_likelihood(c.p, c.q), std::exp(-0.5 * c.divergence), 1e-6) << c.mode;
    }
    // With the default exponent a divergence of 2 gives exp(-1).
    AudioObservation obs;
    const float e2 = static_cast<float>(std::exp(-2.0));
    EXPECT_NEAR(obs.KL_likelihood({1.0f}, {e2}), std::exp(-1.0), 1e-5);
}

TEST(AudioObservationTest, SilenceMeasuresAndEnergyCorrection) {
    struct Case {
        // Goes to set_calibration_mode. In these rows code 0 gives a correction of 1 - silence,
        // while codes 2, 3 and 4 leave it at 1.
        int code;
        std::vector<float> spectrum;
        float silence, correction;
    } cases[] = {
        {0, flat(513, 0.2f), 0.99f, 0.01f},
        {2, flat(513, 0.2f), 0.99f, 1.0f},
        {2, one_bin(513, 40, 1.0f), 0.0476f, 1.0f},
        {3, flat(513, 0.2f), 0.99f, 1.0f},
        {0, {}, 0.99f, 0.01f},
        // loud and peaked: far from silence
        {0, one_bin(513, 40, 1000.0f), 0.01f, 0.99f},
        {4, one_bin(513, 40, 1000.0f), 0.01f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        AudioObservation obs;
        obs.set_calibration_mode(c.code);
        obs.begin_frame(c.spectrum);
        EXPECT_NEAR(obs.get_silenceobs(), c.silence, 5e-4);
        EXPECT_NEAR(obs.get_energy_correction(), c.correction, 5e-4);
        EXPECT_NEAR(obs.get_pitchobs(), 1.0f - c.silence, 5e-4);
        EXPECT_NEAR(obs.RawCalibration(c.spectrum), 1.0f - c.silence, 5e-4);
    }
    // A NaN in the spectrum does not reach the observations.
    AudioObservation obs;
    auto s = one_bin(513, 40, 1000.0f);
    // Only bin 3 is spoiled; the loud bin 40 must still decide the result, so silence stays at
    // 0.01.
    s[3] = std::nanf("");
    obs.begin_frame(s);
    EXPECT_NEAR(obs.get_silenceobs(), 0.01f, 1e-6);
    obs.register_pitch_set({{69}, 0.3f}, false);
    obs.end_frame();
    EXPECT_TRUE(std::isfinite(obs.table().find({{69}, 0.3f})->value));
}

TEST(AudioObservationTest, SettingsReportWhatChangesAndRefuseOutOfRange) {
    Capture capture;
    reset_global_error_counter();
    AudioObservation obs;
    obs.set_calibration_mode(7); // already the default: silent
    obs.set_calibration_mode(2);
    obs.set_calibration_mode(7);
    obs.set_calibration_mode(0);
    EXPECT_FALSE(obs.observation_kl_mode(-1));
    EXPECT_TRUE(obs.observation_kl_mode(2));
    EXPECT_FALSE(obs.corvala_variance(1.0));
    EXPECT_FALSE(obs.corvala_variance(-0.5));
    EXPECT_TRUE(obs.corvala_variance(0.25));
    // The bound itself is refused. The exponent multiplies the divergence, so it has to be
    // negative for a worse match to score lower.
    EXPECT_FALSE(obs.set_kl_exponent(-0.1));
    EXPECT_TRUE(obs.set_kl_exponent(-0.11));
    obs.pedal_set(0);
    obs.pedal_set(1);
    EXPECT_FALSE(obs.calibrate_set(1, 1, 0, false));
    EXPECT_TRUE(obs.calibrate_set(3, 1, 6000, true));
    // Returns false yet still stores its reference, which is why 6100 and not 6000 is read back.
    EXPECT_FALSE(obs.calibrate_set(2, 0, 6100, true));
    EXPECT_EQ(obs.calibration_reference(), 6100);
    // Six calls above return false but the counter holds 5, so a false result does not by itself
    // mean a counted error.
    EXPECT_EQ(get_global_error_counter(), 5);
    EXPECT_EQ(obs.kl_mode(), KlMode::symmetric);
    EXPECT_FLOAT_EQ(obs.kl_exponent(), -0.11f);
    // The whole list is compared in order, so silence is checked too: pedal_set(0) and the new
    // exponent must add no line.
    EXPECT_EQ(capture.texts(LineKind::post),
              (std::vector<std::string>{
                  "Calibration mode is spectral flatness (method 1)",
                  "Calibration mode is default (raw STD)",
                  "Corvala~ - Observer - the KL distance mode is symmetric (was left).",
                  "setting global variance to 0.25 (was -1)", "Entering pedal mode.",
                  "Entering calibration mode (on MIDI reference 6000)."}));
}

TEST(AudioObservationTest, FramesComputeRegisteredEntriesAndDropTheOthers) {
    AudioObservation obs;
    const AudioPitchSet a4{{69}, 0.3f}, c4{{60}, 0.3f}, rest{{}, 0.3f};
    // A frame that is A4's own template matches it perfectly, times the correction.
    obs.register_pitch_set(a4, true);
    const std::vector<float> templ = obs.table().find(a4)->templ;
    std::vector<float> loud(templ);
    for (float& v : loud)
        v *= 5000.0f;
    // A4 was registered before begin_frame and is not registered again, yet it counts for this
    // frame, because end_frame is what closes the registrations. The factor 5000 does not disturb
    // the match, since shapes are compared; loudness acts through the correction.
    obs.begin_frame(loud);
    obs.register_pitch_set(c4, false);
    obs.register_pitch_set(rest, true);
    obs.end_frame();
    const float corr = obs.get_energy_correction();
    EXPECT_NEAR(obs.table().find(a4)->value, corr, 1e-4);
    EXPECT_LT(obs.table().find(c4)->value, 0.5 * corr);
    EXPECT_FLOAT_EQ(obs.table().find(rest)->value, obs.get_silenceobs());
    EXPECT_TRUE(obs.table().find(c4)->history.empty()); // instant only
    EXPECT_EQ(obs.table().find(a4)->history.size(), 1u);
    // Next frame only A4 registers: the others go.
    obs.begin_frame(loud);
    obs.register_pitch_set(a4, true);
    obs.end_frame();
    EXPECT_EQ(obs.table().size(), 1u);
    // The dummy switch makes every value 1, silence included.
    obs.set_dummy_observations(1);
    obs.begin_frame(flat(513, 0.0f));
    obs.register_pitch_set(a4, true);
    obs.register_pitch_set(rest, false);
    obs.end_frame();
    EXPECT_EQ(obs.table().find(a4)->value, 1.0);
    EXPECT_EQ(obs.table().find(rest)->value, 1.0);
}

TEST(AudioObservationTest, FrameValuesAgreeWithTheLikelihoodInEveryMode) {
    // The frame step works from cached logarithms; it must give what the plain
    // likelihood gives, zeros in the spectrum included.
    std::vector<float> raw(513);
    // 7919 leaves 2 when divided by 13, so the first test zeroes the bins that are multiples of
    // 13; the other formula gives 0 at multiples of 17. Bin 1 gets 31 mod 17 = 14, and no bin
    // exceeds 16.
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = (i * 7919) % 13 == 0 ? 0.0f : float((i * 31) % 17);
    const AudioPitchSet chord{{60, 64, 67}, 0.3f};
    AudioObservation obs;        // one entry across mode changes: its cache must follow
    obs.set_calibration_mode(2); // correction 1
    // Mode 0 comes back at the end so that logarithms left over from mode 2 would show.
    for (int mode : {0, 1, 2, 0}) {
        SCOPED_TRACE(mode);
        obs.observation_kl_mode(mode);
        obs.begin_frame(raw);
        UniqueObs& entry = obs.register_pitch_set(chord, false);
        obs.end_frame();
        EXPECT_NEAR(entry.value, obs.KL_likelihood(obs.current_spectrum(), entry.templ), 1e-6);
        EXPECT_GT(entry.value, 0.0);
    }
}

TEST(AudioObservationTest, HistoryIsBoundedAndTransposedEntriesKeepTheirTemplate) {
    AudioObservation obs;
    const AudioPitchSet a4{{69}, 0.3f}, b4{{71}, 0.3f};
    for (int i = 0; i < 1005; ++i) {
        obs.begin_frame(flat(513, 1.0f));
        obs.register_pitch_set(a4, true);
        obs.end_frame();
    }
    EXPECT_EQ(obs.table().find(a4)->history.size(), UniqueObs::history_limit);
    const std::vector<float> templ = obs.table().find(a4)->templ;
    // Moves the key from 69 to 71 but leaves the stored template alone, so the B4 entry still
    // holds A4's lobes.
    obs.table().rekey([](const AudioPitchSet& k) {
        AudioPitchSet t = k;
        for (float& p : t.pitches)
            p += 2;
        return t;
    });
    ASSERT_EQ(obs.table().find(a4), nullptr);
    const UniqueObs* moved = obs.table().find(b4);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->templ, templ);
    EXPECT_EQ(&obs.register_pitch_set(b4, false), moved); // no new template is built
    EXPECT_EQ(moved->templ, templ);
    // A new grid size rebuilds the template at the next registration.
    obs.set_grid(SpectralGrid::make(44100.0f, 2048, 512));
    // Halving the second argument of make from 4096 to 2048 halves the 512 intervals to 256, hence
    // 257 bins.
    EXPECT_EQ(obs.register_pitch_set(b4, false).templ.size(), 257u);
}

} // namespace
