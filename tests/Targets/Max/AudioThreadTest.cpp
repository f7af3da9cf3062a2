// The host's signal routine on a thread of its own, as an audio thread runs it, while the
// main thread changes what the routine reads: the race detector's build runs these too.
#include "CorvalaFixture.h"

#include "RunTime/Environment/GlobalEnvironment.h"

#include <atomic>
#include <thread>

namespace {

class AudioThread : public CorvalaHost {
protected:
    // Runs blocks on another thread until `stop_audio`, which answers how many ran.
    void start_audio() {
        audio_ = std::thread([this] {
            while (!stop_.load())
                ran_ += host_runtime::run_signal_blocks(1);
        });
    }
    long stop_audio() {
        stop_.store(true);
        if (audio_.joinable()) audio_.join();
        return ran_.load();
    }
    void TearDown() override {
        stop_audio();
        CorvalaHost::TearDown();
    }

    std::thread audio_;
    std::atomic<bool> stop_{false};
    std::atomic<long> ran_{0};
};

// A graph of every kind of declaration, a curve feeding its control variable in fine
// steps for ten seconds, a patch at the first note.
const char* const score_text = "@dsp_inlet $$audio2\n"
                               "@dsp_outlet $$audio1\n"
                               "@dsp_cvar $$k\n"
                               "BPM 60\n"
                               "NOTE C4 1\n"
                               "  curve c @grain 0.002 { $$k { {0} 10 {1} } }\n"
                               "  patch p { }\n"
                               "NOTE D4 1\n"
                               "NOTE E4 1\n";

TEST_F(AudioThread, TheSignalRoutineRunsWhileScoresLoadTheFollowerAndCalibrationSwitch) {
    TempDir dir;
    const std::string read = "read " + dir.write("piece.score", score_text);
    t_corvala* x = make("@INLET KL MIDI AUDIO2 @OUTLET AUDIO1");
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(host_runtime::dsp_start(44100, 64));
    // The listener's audio input: the blocks reach the analysis thread too.
    ASSERT_NE(x->obj->audio_road(), nullptr);
    start_audio();
    const char* const steps[] = {"start",   "calibrate 1", "nextevent", "suivi 0",
                                 "suivi 1", "calibrate 0", "nextevent", "stop"};
    for (int round = 0; round < 3; ++round) {
        host_runtime::send_text(ob(x), read);
        for (const char* step : steps) {
            host_runtime::send_text(ob(x), step);
            host_runtime::advance(5);
        }
    }
    host_runtime::send_text(ob(x), "start");
    host_runtime::send_text(ob(x), "nextevent");
    // Freed while blocks still run: the routine stops reaching it first.
    free(x);
    const long before = ran_.load();
    while (ran_.load() < before + 8)
        std::this_thread::yield();
    EXPECT_GE(stop_audio(), 8);
}

TEST_F(AudioThread, ACurveStepNeverMakesABlockSkipTheGraph) {
    TempDir dir;
    t_corvala* x = make("MIDI AUDIO2 @OUTLET AUDIO1");
    ASSERT_NE(x, nullptr);
    host_runtime::send_text(ob(x), "read " + dir.write("piece.score", score_text));
    DspChain& chain = x->obj->global_environment()->dsp_chain();
    ASSERT_TRUE(host_runtime::dsp_start(44100, 64));
    host_runtime::send_text(ob(x), "start");
    host_runtime::send_text(ob(x), "nextevent"); // the patch, then the curve's steps
    ASSERT_TRUE(chain.dsp_on);
    const unsigned long done = chain.blocks_done();
    // The curve's steps, one every two milliseconds, while the blocks run: each block the
    // host gives goes through the graph and moves its date. The steps go on until the
    // audio thread has run blocks among them, however late a loaded machine starts it.
    start_audio();
    for (int ms = 0; ms < 5000 && (ms < 100 || ran_.load() < 16); ++ms) {
        host_runtime::advance(1);
        std::this_thread::yield();
    }
    const long ran = stop_audio();
    EXPECT_GT(ran, 0);
    EXPECT_EQ(chain.blocks_done() - done, static_cast<unsigned long>(ran));
}

} // namespace
