// The road of the musician's audio from the host's signal routine to the analysis: each
// host block is converted to single precision and cut into overlapping analysis windows
// (window samples, a new one every hop samples); every full window is queued for the
// object's analysis thread, which analyses only the newest one. The audio thread never
// waits for the analysis and allocates nothing: windows come from the pool, and when the
// analysis falls behind queued windows are dropped, never incoming samples.
//
// Entry: `AudioRoad`. May include: Base, Platform. Design: docs/design/listening.md.
//
// Locks, in the order they are taken: the DSP lock (recursive: block intake, parameter
// changes, every return of a window to the pool, the stop), then the queue's mutex (a
// leaf). The analysis thread takes the DSP lock only to return a window, holding nothing
// else, so stopping while audio flows cannot deadlock.
#pragma once

#include "Dsp/ActivityQueue.h"
#include "Dsp/AudioBufPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>

class ReportContext;

// One queued analysis window.
struct AudioWindow {
    float* data = nullptr;
    std::size_t size = 0;
    friend bool operator==(const AudioWindow&, const AudioWindow&) = default;
};

constexpr std::size_t audio_queue_slots = 10;
using AudioQueue = ActivityQueue<AudioWindow, audio_queue_slots>;

// What the road hands its windows to.
class AudioWindowAnalyser {
public:
    virtual ~AudioWindowAnalyser() = default;
    // On the analysis thread, with no lock of the road held; `samples` (n floats) may be
    // changed in place.
    virtual void analyse_window(float* samples, std::size_t n) = 0;
    // On the thread that changed the analysis set-up, after the road's lock is released.
    virtual void analysis_changed(float sample_rate, std::size_t window, std::size_t hop) = 0;
};

// The window and hop a request resolves to, before they are applied.
struct AnalysisSizes {
    std::size_t window = 0;
    std::size_t hop = 0;
};

constexpr std::size_t default_analysis_window = 4096;
constexpr std::size_t default_analysis_hop = 512;
constexpr std::size_t min_analysis_window = 64;
constexpr std::size_t max_analysis_window = 65536;

// The sizes a request (window, hop; -1 for a value not given) gives with host blocks of
// `block` samples, or none (after its report) when the request is refused: a window that
// is not a power of two from 64 to 65536, a hop above the window or not a multiple of
// the block. A hop below the block becomes the block, with the two reports users know.
bool resolve_analysis_sizes(long window, long hop, long block, AnalysisSizes& out);

class AudioRoad {
public:
    // The analyser must outlive the road. `context` (may be null) is the object the
    // analysis thread reports for.
    explicit AudioRoad(AudioWindowAnalyser& analyser, ReportContext* context = nullptr);
    // Stops the queue and joins the analysis thread before anything it uses goes.
    ~AudioRoad();
    AudioRoad(const AudioRoad&) = delete;
    AudioRoad& operator=(const AudioRoad&) = delete;

    // Makes the pool and starts the analysis thread; false (reported) when the thread
    // cannot start. Once.
    bool start();
    // Returns the queued windows and ends the analysis thread; blocks still fed after it
    // are cut and dropped harmlessly.
    void stop();

    // The host's signal chain starts at this rate: the analyser gets the set-up.
    void init_audio_listening(float sample_rate);
    // A host request (-1: not given); `block` is the host's block size. Answers whether
    // the set-up changed. A change abandons the window being filled.
    bool set_analysis_parameters(long window, long hop, long block, float sample_rate);

    // Blocks are kept only while this is on (following or calibrating).
    void set_accepting(bool on) { accepting_.store(on, std::memory_order_relaxed); }

    // One host block, on the audio thread.
    void next_block(const double* samples, long frames);

    std::recursive_mutex& dsp_lock() { return dsp_lock_; }
    std::size_t window() const;
    std::size_t hop() const;
    float sample_rate() const;
    // Windows analysed, windows refused by the pool being dry, blocks (or tails) dropped
    // because no buffer was free.
    std::uint64_t analysed_count() const { return analysed_.load(); }
    std::uint64_t starved_count() const { return starved_.load(); }

    // For hosts that run faster than real time (offline rendering, simulated time): waits
    // until every window queued so far has been taken by the analysis thread, so that the
    // next block is dated after the analysis of the previous ones. Never on the audio
    // thread of a real-time host. False when the analysis did not catch up within
    // `timeout_ms` (or has stopped).
    bool settle(double timeout_ms = 2000.0);

    // Windows the pool holds: every window in flight at once.
    static constexpr std::size_t pool_buffers = audio_queue_slots + 3;

private:
    void analysis_loop();
    void analyse(AudioWindow window);

    AudioWindowAnalyser& analyser_;
    ReportContext* context_;
    mutable std::recursive_mutex dsp_lock_;
    std::unique_ptr<AudioBufPool> pool_;
    AudioQueue queue_;
    std::atomic<bool> accepting_{true};

    // Under the DSP lock.
    float sample_rate_ = 44100.0f;
    std::size_t window_ = default_analysis_window;
    std::size_t hop_ = default_analysis_hop;
    float* current_ = nullptr;
    std::size_t write_ = 0;

    pthread_t thread_{};
    bool started_ = false;
    bool joined_ = false;
    std::atomic<std::uint64_t> analysed_{0};
    // Windows queued, and windows the analysis thread has finished with (analysed or
    // passed over for a newer one).
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> handled_{0};
    std::atomic<std::uint64_t> starved_{0};
};
