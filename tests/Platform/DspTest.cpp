/*
 * Drives a signal object with two inlets and one outlet through the host's DSP start, block runs
 * and stop. Starting the chain calls sig_dsp64, which stores the rate, block size and connection
 * counts in the Sig and adds sig_perform64 to the chain; each block run then calls that routine.
 * The tests read their evidence from the same Sig, so the object has to exist before the start and
 * outlive the chain.
 */
#include "HostFixture.h"

#include <atomic>
#include <thread>

namespace {

// The t_pxobject has to come first, so that one pointer serves as the object, its signal header
// and the Sig.
struct Sig {
    t_pxobject header;
    double samplerate;
    long vectorsize;
    short counts[4];
    long performs;
    long last_frames;
};

// Adds the two inputs into the output.
void sig_perform64(Sig* x, t_object*, double** ins, long numins, double** outs, long numouts,
                   long frames, long, void*) {
    // Counted before the shape check, so performs tells how often the routine was called even if
    // no sum was written.
    ++x->performs;
    x->last_frames = frames;
    if (numins != 2 || numouts != 1) return;
    for (long i = 0; i < frames; ++i)
        outs[0][i] = ins[0][i] + ins[1][i];
}

void sig_dsp64(Sig* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize, long) {
    x->samplerate = samplerate;
    x->vectorsize = maxvectorsize;
    // Three entries: the two signal inlets, then the outlet.
    for (int i = 0; i < 3; ++i)
        x->counts[i] = count[i];
    object_method(dsp64, gensym("dsp_add64"), x, sig_perform64, 0L, nullptr);
}

void* sig_new(t_symbol*, long, t_atom*) {
    // SetUp makes its instances with object_alloc, so this constructor makes nothing.
    return nullptr;
}

t_class* sig_class() {
    static t_class* c = [] {
        t_class* k = class_new("sig~", sig_new, nullptr, long(sizeof(Sig)), nullptr, A_GIMME, 0);
        class_addmethod(k, sig_dsp64, "dsp64", A_CANT, 0);
        class_dspinit(k);
        return k;
    }();
    return c;
}

class Signal : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        x = static_cast<Sig*>(object_alloc(sig_class()));
        z_dsp_setup(&x->header, 2);
        outlet_new(x, "signal");
    }
    void TearDown() override {
        // The chain holds a pointer to x, so it is stopped before x is freed.
        host_runtime::dsp_stop();
        if (x) {
            z_dsp_free(&x->header);
            object_free(x);
        }
        HostTest::TearDown();
    }
    Sig* x = nullptr;
};

TEST_F(Signal, SetUpGetsTheRateAndBlockSizeTheHostReports) {
    host_dsp::attach_source(&x->header.z_ob, 0,
                            [](double* s, long n, long long) { std::fill(s, s + n, 1.0); });
    ASSERT_TRUE(host_runtime::dsp_start(48000, 128));
    EXPECT_EQ(x->samplerate, 48000);
    EXPECT_EQ(x->vectorsize, 128);
    EXPECT_EQ(sys_getsr(), 48000);
    EXPECT_EQ(sys_getblksize(), 128);
    EXPECT_EQ(sys_getdspstate(), 1);
    EXPECT_EQ(x->counts[0], 1); // a source feeds inlet 0
    EXPECT_EQ(x->counts[1], 0);
    EXPECT_EQ(x->counts[2], 1); // the outlet
}

TEST_F(Signal, BlocksFeedTheSourcesOrSilenceToThePerformRoutine) {
    // The source writes the running frame number. The fourth block of 64 starts at 3 * 64 = 192
    // and ends at 255; inlet 0 has no source and adds silence, so the sum shows these numbers
    // unchanged.
    host_dsp::attach_source(&x->header.z_ob, 1, [](double* s, long n, long long first) {
        for (long i = 0; i < n; ++i)
            s[i] = double(first + i);
    });
    ASSERT_TRUE(host_runtime::dsp_start(44100, 64));
    EXPECT_EQ(host_runtime::run_signal_blocks(4), 4);
    EXPECT_EQ(x->performs, 4);
    EXPECT_EQ(x->last_frames, 64);
    std::vector<double> out = host_dsp::last_output(&x->header.z_ob, 0);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out.front(), 192.0);
    EXPECT_EQ(out.back(), 255.0);
    EXPECT_EQ(host_dsp::frames_done(), 256);
}

TEST_F(Signal, AnObjectLeavesTheChainWhenItsSignalIsFreed) {
    ASSERT_TRUE(host_runtime::dsp_start(44100, 64));
    host_runtime::run_signal_blocks(1);
    z_dsp_free(&x->header);
    // Blocks still run here, but the count stays at the one call made before the free.
    host_runtime::run_signal_blocks(3);
    EXPECT_EQ(x->performs, 1);
}

TEST_F(Signal, BadSetUpsAreRefused) {
    EXPECT_FALSE(host_runtime::dsp_start(0, 64));
    EXPECT_FALSE(host_runtime::dsp_start(44100, 0));
    object_method(nullptr, gensym("dsp_add64"), x, sig_perform64, 0L, nullptr);
    EXPECT_EQ(errors().size(), 3u);
    EXPECT_EQ(host_runtime::run_signal_blocks(2), 0); // never started
}

TEST_F(Signal, BlocksRunOnTheirOwnThreadWhileTheChainIsRebuilt) {
    ASSERT_TRUE(host_runtime::dsp_start(44100, 32));
    std::atomic<bool> stop{false};
    std::atomic<long> ran{0};
    std::thread audio([&] {
        while (!stop.load())
            ran += host_runtime::run_signal_blocks(8);
    });
    // The size changes with each restart: 32 at first, then 64, 32, 64 and so on.
    for (int i = 0; i < 200; ++i)
        host_runtime::dsp_start(44100, i % 2 ? 32 : 64);
    stop = true;
    // performs is a plain long written by the audio thread; joining first makes its last value
    // visible here.
    audio.join();
    // Every block that ran called the perform routine once, whatever chain it found.
    EXPECT_EQ(x->performs, ran.load());
}

} // namespace
