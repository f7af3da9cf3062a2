/*
 * Runs single windows of samples through AudioAnalysis and checks which calls reach its target. A
 * fake target holds the switches that the analysis reads and records what it is given in return.
 * Each case builds a new target and analysis, announces the window size, then sends one constant
 * frame and compares the recorded calls, outputs and error count.
 */
#include "Listening/AudioAnalysis.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

using host_console::Capture;
using host_console::LineKind;

namespace {

struct FakeTarget : AudioAlignmentTarget {
    bool follow = false, calibrate = false, audio = true;
    int aligned = 0, raw = 0;
    std::vector<float> outputs;
    std::size_t spectrum_size = 0;
    int grids = 0;
    bool following() const override { return follow; }
    bool calibrating() const override { return calibrate; }
    bool has_audio_input() const override { return audio; }
    void align_spectrum(const std::vector<float>& s, const std::vector<float>&) override {
        ++aligned;
        spectrum_size = s.size();
    }
    // This value and the 0.75 of raw_calibration differ, so the recorded output shows which path
    // produced it.
    float energy_correction() const override { return 0.25f; }
    void calibration_output(float v) override { outputs.push_back(v); }
    float raw_calibration(const std::vector<float>& s) override {
        ++raw;
        spectrum_size = s.size();
        return 0.75f;
    }
    void analysis_changed(const SpectralGrid&) override { ++grids; }
};

TEST(AudioAnalysisTest, EachWindowAlignsCalibratesOrIsIgnored) {
    struct Case {
        bool follow, calibrate, audio;
        // The analysis is always set to 1024 samples, so 512 stands for a window of the wrong
        // length.
        std::size_t frame; // samples of the window
        int aligned, raw, errors;
        std::vector<float> outputs;
    } cases[] = {
        {false, false, true, 1024, 0, 0, 0, {}},
        {true, false, true, 1024, 1, 0, 0, {0.25f}},
        {true, true, true, 1024, 1, 0, 0, {0.25f}},
        {false, true, true, 1024, 0, 1, 0, {0.75f}},
        {true, false, false, 1024, 0, 0, 1, {}},
        {true, false, true, 512, 0, 0, 0, {}}, // cut before a change of window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.follow << c.calibrate << c.audio << c.frame);
        Capture capture;
        // The error count is global and would otherwise carry over from the case before.
        reset_global_error_counter();
        FakeTarget target;
        target.follow = c.follow;
        target.calibrate = c.calibrate;
        target.audio = c.audio;
        AudioAnalysis analysis(target);
        analysis.analysis_changed(44100.0f, 1024, 256);
        EXPECT_EQ(target.grids, 1);
        std::vector<float> frame(c.frame, 0.5f);
        analysis.analyse_window(frame.data(), frame.size());
        EXPECT_EQ(target.aligned, c.aligned);
        EXPECT_EQ(target.raw, c.raw);
        EXPECT_EQ(target.outputs, c.outputs);
        EXPECT_EQ(get_global_error_counter(), c.errors);
        if (c.aligned + c.raw) {
            // A real transform of 1024 samples has 1024 / 2 + 1 = 513 bins.
            EXPECT_EQ(target.spectrum_size, 513u);
        }
        if (c.errors) {
            EXPECT_EQ(capture.texts(LineKind::error).at(0), "BIG PROBLEM! Audio Missing?!");
        }
    }
}

} // namespace
