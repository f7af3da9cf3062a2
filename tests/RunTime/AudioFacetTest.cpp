/*
 * Checks the audio side of a core: how analysis sizes are accepted, when signal blocks reach the
 * analysis, and how calibration is entered and tuned. Tests that need sound pass sine blocks to
 * corvala_next_frame, while a separate thread analyses the windows cut from them. Results from
 * that thread are therefore awaited, by polling or with settle_audio, before they are checked.
 * These tests keep one order of calls: declare the input, parse the score, set up audio listening,
 * then start or calibrate.
 */
#include "Base/Error.h"
#include "Dsp/AudioRoad.h"
#include "Listening/AudioFollowTarget.h"
#include "Listening/CorvAlign.h"
#include "RecordingSink.h"
#include "RunTime/Core/CorvalaCore.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A host whose signal vector is 128 samples. Like every host class, it ends the analysis
// before its own part goes: the analysis thread calls its hooks.
class HostCore : public corvala_core {
public:
    ~HostCore() override { stop_audio(); }
    float Blocksize() const override { return 128.0f; }
};

class AudioFacetTest : public ::testing::Test {
protected:
    AudioFacetTest() {
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char dir_template[] = "/tmp/corvala-audio-XXXXXX";
        dir = mkdtemp(dir_template);
        path = dir + "/piece.txt";
        // The unnamed stream closes at the end of the statement, so the score is written out
        // before a test parses it.
        std::ofstream(path) << "BPM 60\nNOTE A4 1\nNOTE B4 1\n";
    }
    ~AudioFacetTest() override {
        reset_global_error_counter();
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // n blocks of a 440 Hz tone.
    void feed(corvala_core& core, int n) {
        std::vector<double> block(static_cast<size_t>(core.Blocksize()));
        for (int b = 0; b < n; ++b) {
            // t goes on from call to call, so the tone has no jump in phase between blocks.
            for (double& s : block)
                s = 0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(t++) / 44100.0);
            core.corvala_next_frame(block.data());
        }
    }
    // Polls every 5 ms, so the default 200 polls wait about a second; the last call of done()
    // decides, even when the limit was reached.
    static bool wait_for(const std::function<bool()>& done, int polls = 200) {
        for (int i = 0; i < polls && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
    RecordingSink sink;
    std::string dir, path;
    long t = 0;
};

} // namespace

TEST_F(AudioFacetTest, AnalysisSizesAreCheckedAndSetThePeriod) {
    struct Case {
        long window, hop;
        double periodms;
        const char* report; // empty: none
    };
    // A hop of 64 is below the vector of 128, so the period becomes 128 / 44.1, about 2.9 ms, and
    // a report is made; -1 gives a hop of 512, about 11.6 ms.
    const Case cases[] = {
        {2048, 256, 256 / 44.1, ""},
        {4096, 64, 128 / 44.1, "Hopsize must be greater than or equal to system vector size!"},
        {-1, -1, 512 / 44.1, ""},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so a report from an earlier case cannot satisfy this one.
        RecordingSink local;
        HostCore core;
        core.corvala_analysisParameters(c.window, c.hop);
        EXPECT_NEAR(core.get_periodms(), c.periodms, 1e-3) << c.window << " " << c.hop;
        if (*c.report) {
            EXPECT_TRUE(local.has(c.report));
        }
    }
}

TEST_F(AudioFacetTest, BlocksReachTheAnalysisOnlyWhileFollowing) {
    HostCore core;
    core.declare_input("KL", 0);
    ASSERT_TRUE(core.ScoreParsingFull(path, true));
    ASSERT_TRUE(core.corvala_init_audio_listening());
    ASSERT_NE(core.audio_road(), nullptr);
    EXPECT_NE(core.corv_align()->audio(), nullptr);
    feed(core, 100);
    // The 100 blocks came before start, so not one window may have been analysed.
    EXPECT_EQ(core.audio_road()->analysed_count(), 0u);
    core.run_command("start", {Value(StringValue(std::make_shared<std::string>("")))});
    EXPECT_TRUE(core.is_following_on());
    feed(core, 100);
    EXPECT_TRUE(wait_for([&] { return core.audio_road()->analysed_count() > 0; }));
    core.run_command("stop", {});
    // Windows queued before the stop may still be analysed; none cut after it.
    auto analysed = core.audio_road()->analysed_count();
    // Repeats until the count stays still for 20 polls, about 100 ms, and takes that value as the
    // final one.
    while (wait_for([&] { return core.audio_road()->analysed_count() != analysed; }, 20))
        analysed = core.audio_road()->analysed_count();
    feed(core, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(core.audio_road()->analysed_count(), analysed);
}

TEST_F(AudioFacetTest, AnObjectDestroyedWhileAudioFlowsEndsItsAnalysisFirst) {
    for (int round = 0; round < 3; ++round) {
        auto core = std::make_unique<HostCore>();
        core->declare_input("KL", 0);
        ASSERT_TRUE(core->ScoreParsingFull(path, true));
        ASSERT_TRUE(core->corvala_init_audio_listening());
        core->run_command("start", {Value(StringValue(std::make_shared<std::string>("")))});
        // 200, 250 and 300 blocks vary the work done before the core goes; its destruction is
        // checked only by the test neither hanging nor crashing.
        feed(*core, 200 + round * 50);
        core.reset();
    }
}

TEST_F(AudioFacetTest, CalibrationRequestsNeedAnAudioInputAndKeepTheReference) {
    struct Step {
        // reference counts only when argc is 2, and is then kept even if on is 0.
        int argc, on, reference;
        bool calibrating;
        const char* report; // empty: none
    };
    struct Case {
        bool audio_input;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {true,
         {{1, 1, 69, true, "Entering calibration mode (on MIDI reference 6900)."},
          {2, 1, 60, true, "Entering calibration mode (on MIDI reference 60)."},
          // One value given: the reference set before stays.
          {1, 1, 72, true, "Entering calibration mode (on MIDI reference 60)."},
          {2, 0, 62, false, ""},
          {1, 1, 69, true, "Entering calibration mode (on MIDI reference 62)."}}},
        {false, {{1, 1, 69, false, "Calibrate mode ONLY available for audio observations!"}}},
    };
    for (const Case& c : cases) {
        // One core serves all steps of a case, because the reference has to carry over: 62, given
        // while switching off, shows up in the next message.
        HostCore core;
        if (c.audio_input) core.declare_input("KL", 0);
        for (const Step& s : c.steps) {
            RecordingSink local;
            core.calibrate_set(s.argc, s.on, s.reference);
            EXPECT_EQ(core.calibrating, s.calibrating) << s.argc << " " << s.reference;
            if (*s.report) {
                EXPECT_TRUE(local.has(s.report)) << s.report;
            } else {
                EXPECT_FALSE(local.has("calibration")) << s.argc << " " << s.reference;
            }
        }
    }
}

TEST_F(AudioFacetTest, TheCalibrateCommandCalibratesWithoutFollowing) {
    HostCore core;
    core.declare_input("KL", 0);
    ASSERT_TRUE(core.ScoreParsingFull(path, true));
    ASSERT_TRUE(core.corvala_init_audio_listening());
    core.run_command("calibrate", {Value(IntValue(1))});
    EXPECT_TRUE(core.calibrating);
    EXPECT_FALSE(core.is_following_on());
    // Nothing is being followed, yet these blocks must be analysed, because calibration alone lets
    // them through.
    feed(core, 100);
    EXPECT_TRUE(core.settle_audio());
    EXPECT_GT(core.audio_road()->analysed_count(), 0u);
    core.run_command("calibrate", {Value(IntValue(0))});
    EXPECT_FALSE(core.calibrating);
}

// The settings of the silence measure, given as the host gives them, reach the
// measure of every analysed window: a very quiet tone looks half silent to the default
// measure, quite unlike silence to a steeper one and to the spectral flatness.
TEST_F(AudioFacetTest, TheSilenceMeasuresSettingsReachTheCalibrationValues) {
    // Keeps each value the analysis delivers; the hook runs on the analysis thread, hence the
    // mutex.
    class CalibratedCore : public HostCore {
    public:
        void corvala_doit_calibration(float v) override {
            std::lock_guard<std::mutex> hold(mutex);
            values.push_back(v);
        }
        std::mutex mutex;
        std::vector<float> values;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Value>> settings;
        float low, high; // the band every value keeps to
    };
    // The last case sets mode 2 and then 0, and must fall back into the default band, 0.02 to 0.3.
    const Case cases[] = {
        {"default", {}, 0.02f, 0.3f},
        {"gamma -50", {{"gamma", Value(FloatValue(-50.0))}}, 0.98f, 1.0f},
        {"spectral flatness", {{"calibration_mode", Value(IntValue(2))}}, 0.8f, 0.98f},
        {"and back",
         {{"calibration_mode", Value(IntValue(2))}, {"calibration_mode", Value(IntValue(0))}},
         0.02f,
         0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibratedCore core;
        core.declare_input("KL", 0);
        ASSERT_TRUE(core.ScoreParsingFull(path, true));
        ASSERT_TRUE(core.corvala_init_audio_listening());
        // The settings go in before calibration starts, so that every calibration value is
        // measured with them.
        for (const auto& [message, value] : c.settings)
            core.run_command(message, {value});
        core.run_command("calibrate", {Value(IntValue(1))});
        ASSERT_TRUE(core.calibrating);
        std::vector<double> block(static_cast<size_t>(core.Blocksize()));
        for (int b = 0; b < 200; ++b) {
            // feed() is not used here because its amplitude of 0.3 is 3000 times that of this
            // tone.
            for (double& s : block)
                s = 1e-4 * std::sin(2 * M_PI * 440.0 * static_cast<double>(t++) / 44100.0);
            core.corvala_next_frame(block.data());
        }
        EXPECT_TRUE(core.settle_audio());
        std::lock_guard<std::mutex> hold(core.mutex);
        // Without this check an empty list would pass the loop below.
        ASSERT_FALSE(core.values.empty());
        for (float v : core.values) {
            EXPECT_GE(v, c.low);
            EXPECT_LE(v, c.high);
        }
    }
}
