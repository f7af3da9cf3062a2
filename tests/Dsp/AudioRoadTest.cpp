#include "Dsp/AudioRoad.h"
#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using host_console::Capture;
using host_console::LineKind;
using namespace std::chrono_literals;

namespace {

// Keeps a copy of every window it is given; the first analysis can be held back.
class Recorder : public AudioWindowAnalyser {
public:
    void analyse_window(float* samples, std::size_t n) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!open_) {
                held_ = true;
                done_.notify_all();
            }
            gate_.wait(hold, [this] { return open_; });
            windows_.emplace_back(samples, samples + n);
        }
        done_.notify_all();
    }
    void analysis_changed(float rate, std::size_t window, std::size_t hop) override {
        std::lock_guard<std::mutex> hold(mutex_);
        setups_.push_back({rate, window, hop});
    }
    void hold_back() {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = false;
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    // Waits (bounded) until an analysis is held at the gate.
    bool wait_until_held() {
        std::unique_lock<std::mutex> hold(mutex_);
        return done_.wait_for(hold, 5s, [&] { return held_; });
    }
    // Waits (bounded) for `count` windows and answers them.
    std::vector<std::vector<float>> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        done_.wait_for(hold, 5s, [&] { return windows_.size() >= count; });
        return windows_;
    }
    struct Setup {
        float rate;
        std::size_t window, hop;
    };
    std::vector<Setup> setups() {
        std::lock_guard<std::mutex> hold(mutex_);
        return setups_;
    }

private:
    std::mutex mutex_;
    std::condition_variable gate_, done_;
    bool open_ = true;
    bool held_ = false;
    std::vector<std::vector<float>> windows_;
    std::vector<Setup> setups_;
};

// Feeds blocks of a ramp: sample i of the run is i, so a window names where it was cut.
struct Feeder {
    AudioRoad& road;
    long block;
    long next = 0;
    void blocks(int count) {
        std::vector<double> b(static_cast<std::size_t>(block));
        for (int n = 0; n < count; ++n) {
            for (long i = 0; i < block; ++i)
                b[static_cast<std::size_t>(i)] = double(next + i);
            next += block;
            road.next_block(b.data(), block);
        }
    }
};

void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
}

TEST(AudioRoadTest, AnalysisSizesFromRequestsAndBlocks) {
    struct Case {
        long window, hop, block;
        bool accepted;
        std::size_t want_window, want_hop;
        int errors;
    } cases[] = {
        {-1, -1, 64, true, 4096, 512, 0},    {-1, -1, 1024, true, 4096, 1024, 0},
        {-1, -1, 2048, true, 4096, 2048, 0}, {-1, 256, 64, true, 4096, 512, 0},
        {2048, -1, 64, true, 2048, 64, 0},   {2048, -1, 512, true, 2048, 512, 0},
        {4096, 32, 64, true, 4096, 64, 2},   {4096, 1024, 256, true, 4096, 1024, 0},
        {3000, 512, 64, false, 0, 0, 1},     {131072, 512, 64, false, 0, 0, 1},
        {0, 512, 64, false, 0, 0, 1},        {4096, 8192, 64, false, 0, 0, 1},
        {4096, 100, 64, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " " << c.hop << " " << c.block);
        Capture capture;
        reset_global_error_counter();
        AnalysisSizes sizes;
        EXPECT_EQ(resolve_analysis_sizes(c.window, c.hop, c.block, sizes), c.accepted);
        EXPECT_EQ(get_global_error_counter(), c.errors);
        if (!c.accepted) continue;
        EXPECT_EQ(sizes.window, c.want_window);
        EXPECT_EQ(sizes.hop, c.want_hop);
        EXPECT_EQ(sizes.window % sizes.hop, 0u);
    }
}

TEST(AudioRoadTest, BlocksAreCutIntoOverlappingWindows) {
    // Block sizes that divide the window and ones that straddle it: every window holds
    // consecutive samples and starts one hop after the previous one.
    struct Case {
        long block;
        long window, hop;
        int blocks_for_first; // blocks fed before the first window is complete
    } cases[] = {{64, 4096, 512, 64}, {1024, 4096, 1024, 4}, {96, 1024, 192, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Recorder rec;
        AudioRoad road(rec);
        ASSERT_TRUE(road.start());
        if (c.window != 4096 || c.hop != 512) {
            // straddling sizes are set directly: the host may change its block later
            ASSERT_TRUE(road.set_analysis_parameters(c.window, c.hop, c.block == 96 ? 64 : c.block,
                                                     44100.0f));
        }
        Feeder feed{road, c.block};
        feed.blocks(c.blocks_for_first - 1);
        std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(rec.wait_for(0).empty());
        feed.blocks(1);
        auto windows = rec.wait_for(1);
        ASSERT_EQ(windows.size(), 1u);
        for (int w = 1; w < 3; ++w) {
            // one more hop's worth of blocks (rounded up) completes the next window
            long needed = (c.window + w * c.hop) - feed.next;
            feed.blocks(static_cast<int>((needed + c.block - 1) / c.block));
            windows = rec.wait_for(static_cast<std::size_t>(w + 1));
            ASSERT_EQ(windows.size(), static_cast<std::size_t>(w + 1));
        }
        for (std::size_t w = 0; w < windows.size(); ++w) {
            ASSERT_EQ(windows[w].size(), static_cast<std::size_t>(c.window));
            for (long i = 0; i < c.window; ++i)
                ASSERT_EQ(windows[w][static_cast<std::size_t>(i)], float(long(w) * c.hop + i))
                    << "window " << w << " sample " << i;
        }
    }
}

TEST(AudioRoadTest, SilentWindowsBecomeConstantAndNaNsPassUnchanged) {
    Recorder rec;
    AudioRoad road(rec);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(road.set_analysis_parameters(256, 256, 64, 44100.0f));
    std::vector<double> zeros(64, 0.0), with_nan(64, 0.0);
    with_nan[3] = std::nan("");
    for (int i = 0; i < 4; ++i)
        road.next_block(zeros.data(), 64);
    auto w = rec.wait_for(1);
    ASSERT_EQ(w.size(), 1u);
    for (float v : w[0])
        ASSERT_FLOAT_EQ(v, 1.0f / 256);
    road.next_block(with_nan.data(), 64);
    for (int i = 0; i < 3; ++i)
        road.next_block(zeros.data(), 64);
    w = rec.wait_for(2);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_TRUE(std::isnan(w[1][3]));
    EXPECT_EQ(w[1][0], 0.0f);
}

TEST(AudioRoadTest, OnlyTheNewestQueuedWindowIsAnalysed) {
    Recorder rec;
    AudioRoad road(rec);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(road.set_analysis_parameters(256, 256, 64, 44100.0f));
    Feeder feed{road, 64};
    rec.hold_back();
    feed.blocks(4); // window 0 reaches the analysis, which waits
    ASSERT_TRUE(rec.wait_until_held());
    feed.blocks(12); // windows 1, 2, 3 queue up behind it
    rec.let_go();
    auto windows = rec.wait_for(2);
    wait_until([&] { return road.analysed_count() == 2; });
    std::this_thread::sleep_for(10ms);
    windows = rec.wait_for(2);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0][0], 0.0f);
    EXPECT_EQ(windows[1][0], 3 * 256.0f);
    EXPECT_EQ(road.starved_count(), 0u);
}

TEST(AudioRoadTest, SettlingAfterEachBlockLetsNoWindowBePassedOver) {
    // A host faster than real time settles after every block: the analysis, however slow,
    // sees every window, each before the next block is given.
    struct Case {
        long block, window, hop;
        int blocks;
    } cases[] = {{64, 256, 64, 40}, {64, 256, 128, 40}, {128, 1024, 128, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Recorder rec;
        AudioRoad road(rec);
        ASSERT_TRUE(road.start());
        ASSERT_TRUE(road.set_analysis_parameters(c.window, c.hop, c.block, 44100.0f));
        Feeder feed{road, c.block};
        for (int b = 0; b < c.blocks; ++b) {
            feed.blocks(1);
            ASSERT_TRUE(road.settle());
            const long fed = feed.next;
            const long expected = fed < c.window ? 0 : (fed - c.window) / c.hop + 1;
            EXPECT_EQ(road.analysed_count(), static_cast<std::uint64_t>(expected)) << b;
        }
    }
}

TEST(AudioRoadTest, SettlingGivesUpWhenTheAnalysisIsHeldOrStopped) {
    Recorder rec;
    AudioRoad road(rec);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(road.set_analysis_parameters(256, 256, 64, 44100.0f));
    Feeder feed{road, 64};
    rec.hold_back();
    feed.blocks(4);
    ASSERT_TRUE(rec.wait_until_held());
    EXPECT_FALSE(road.settle(20.0));
    rec.let_go();
    EXPECT_TRUE(road.settle());
    road.stop();
    feed.blocks(4);
    EXPECT_TRUE(road.settle(20.0)); // nothing was queued after the stop
}

TEST(AudioRoadTest, ParameterChangesAndTheEntrySwitch) {
    Recorder rec;
    AudioRoad road(rec);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(road.set_analysis_parameters(256, 64, 64, 44100.0f));
    Feeder feed{road, 64};
    feed.blocks(2);
    // The same values keep the window being filled; blocks refused at the entry leave
    // it as it is.
    EXPECT_FALSE(road.set_analysis_parameters(256, 64, 64, 44100.0f));
    road.set_accepting(false);
    feed.blocks(5);
    road.set_accepting(true);
    feed.blocks(2);
    auto w = rec.wait_for(1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0][0], 0.0f);
    EXPECT_EQ(w[0][128], float(7 * 64)); // the refused blocks left no trace
    // A change starts a fresh window from the next block.
    ASSERT_TRUE(road.set_analysis_parameters(512, 128, 64, 48000.0f));
    EXPECT_EQ(road.window(), 512u);
    EXPECT_EQ(road.hop(), 128u);
    const long start = feed.next;
    feed.blocks(8);
    w = rec.wait_for(2);
    ASSERT_EQ(w.size(), 2u);
    ASSERT_EQ(w[1].size(), 512u);
    EXPECT_EQ(w[1][0], float(start));
    auto setups = rec.setups();
    ASSERT_FALSE(setups.empty());
    EXPECT_EQ(setups.back().window, 512u);
    EXPECT_EQ(setups.back().rate, 48000.0f);
    // A refused request changes nothing.
    EXPECT_FALSE(road.set_analysis_parameters(1000, 128, 64, 48000.0f));
    EXPECT_EQ(road.window(), 512u);
}

TEST(AudioRoadTest, StoppingUnderLoadNeverDeadlocks) {
    // Audio keeps flowing from its own thread while the analysis lags and the set-up
    // changes; the stop must come back, and nothing is lost track of.
    for (int round = 0; round < 3; ++round) {
        struct Slow : AudioWindowAnalyser {
            void analyse_window(float*, std::size_t) override {
                std::this_thread::sleep_for(200us);
            }
            void analysis_changed(float, std::size_t, std::size_t) override {}
        } slow;
        auto road = std::make_unique<AudioRoad>(slow);
        ASSERT_TRUE(road->start());
        ASSERT_TRUE(road->set_analysis_parameters(256, 64, 64, 44100.0f));
        std::atomic<bool> run{true};
        std::thread audio([&] {
            std::vector<double> b(64, 0.5);
            while (run.load())
                road->next_block(b.data(), 64);
        });
        std::thread host([&] {
            for (int i = 0; run.load() && i < 50; ++i) {
                road->set_analysis_parameters(i % 2 ? 512 : 256, 64, 64, 44100.0f);
                std::this_thread::sleep_for(100us);
            }
        });
        std::this_thread::sleep_for(20ms);
        road->stop(); // while audio still flows
        run = false;
        audio.join();
        host.join();
        road.reset();
    }
}

} // namespace
