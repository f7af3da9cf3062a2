// The object's signal graph on the host's signal chain: while the object follows, every
// vector of the host goes through the graph of the loaded score.
#include "CorvalaFixture.h"

#include "RunTime/Environment/GlobalEnvironment.h"

namespace {

class DspSignal : public CorvalaHost {};

// Every kind of declaration, a curve feeding the control variable and a patch at the first
// note.
const char* const score_text = "@dsp_inlet $$audio2\n"
                               "@dsp_outlet $$audio1\n"
                               "@dsp_channel $$l\n"
                               "@dsp_cvar $$k\n"
                               "@dsp_def dsp::n($$l) : (64) := dsp::sum(1)\n"
                               "BPM 60\n"
                               "NOTE C4 1\n"
                               "  curve c @grain 0.01 { $$k { {0} 1 {1} } }\n"
                               "  patch p { }\n"
                               "NOTE D4 1\n";

TEST_F(DspSignal, WhileFollowingEachVectorGoesThroughTheGraphAndTheOutletCarriesSilence) {
    TempDir dir;
    t_corvala* x = make("MIDI AUDIO2 @OUTLET AUDIO1");
    host_runtime::send_text(ob(x), "read " + dir.write("piece.score", score_text));
    DspChain& chain = x->obj->global_environment()->dsp_chain();
    ASSERT_TRUE(host_runtime::dsp_start(44100, 64));
    // Not following yet: the graph sees nothing.
    EXPECT_EQ(host_runtime::run_signal_blocks(2), 2);
    EXPECT_EQ(chain.blocks_done(), 0u);
    host_console::Capture capture;
    host_runtime::send_text(ob(x), "start");
    EXPECT_TRUE(chain.dsp_on);
    EXPECT_EQ(x->obj->outlet_number("audio1"), 0);
    EXPECT_EQ(host_runtime::run_signal_blocks(3), 3);
    EXPECT_EQ(chain.blocks_done(), 3u);
    const double first = chain.block_date();
    // The patch of the first note rebuilds the graph: nothing feeds the outlet.
    host_runtime::send_text(ob(x), "nextevent");
    host_runtime::advance(50); // the curve steps, the graph's variable with it
    EXPECT_EQ(host_runtime::run_signal_blocks(2), 2);
    EXPECT_EQ(chain.blocks_done(), 5u);
    EXPECT_DOUBLE_EQ(chain.block_date() - first, 2 * 64.0 / 44100.0);
    EXPECT_EQ(host_dsp::last_output(ob(x), 0), std::vector<double>(64, 0.0));
    host_runtime::send_text(ob(x), "stop");
    EXPECT_FALSE(chain.dsp_on);
    EXPECT_EQ(host_runtime::run_signal_blocks(2), 2);
    EXPECT_EQ(chain.blocks_done(), 5u);
    host_runtime::dsp_stop();
    std::vector<std::string> dsp;
    for (const std::string& t : capture.texts())
        if (t.find("DSP") != std::string::npos || t.find("Dsp") != std::string::npos)
            dsp.push_back(t);
    EXPECT_EQ(dsp, (std::vector<std::string>{"Starting Corvala DSP chain.",
                                             "Dsp: input channel '$$audio2' no longer used",
                                             "Dsp: output channel '$$audio1' no longer feeded.",
                                             "Stopping Corvala DSP chain."}));
    EXPECT_TRUE(chain.dsp_schedule.empty());
    std::vector<std::string> curve;
    for (const std::string& t : capture.texts())
        if (t.find("CURVE ASSIGNMENT") != std::string::npos) curve.push_back(t);
    EXPECT_EQ(curve, (std::vector<std::string>{"START CURVE ASSIGNMENT", "STOP CURVE ASSIGNMENT"}));
}

} // namespace
