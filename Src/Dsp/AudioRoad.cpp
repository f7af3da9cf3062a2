/*
 * Cuts the host's blocks into overlapping windows on the audio thread and passes them through the
 * queue to one analysis thread, which hands a window to the analyser only when no newer one waits.
 * A buffer goes from the pool's free list to filling, to the queue, to the analysis thread and
 * back to the pool, whether it was analysed, passed over or dropped. The DSP lock guards the
 * sizes, the window being filled and the pool's lists; atomic counters let other threads follow
 * progress. Blocks are ignored until `start` has made the pool, and again after `stop`.
 */
#include "Dsp/AudioRoad.h"

#include "Base/Error.h"
#include "Base/ReportContext.h"
#include "Base/ThreadStart.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

bool resolve_analysis_sizes(long window, long hop, long block, AnalysisSizes& out) {
    const long b = block > 0 ? block : 1;
    if (window == -1) {
        // A hop given without a window is ignored, as users expect from the old message.
        const long w = static_cast<long>(default_analysis_window);
        out.window = default_analysis_window;
        // Blocks of 64 give a hop of 512, blocks of 1024 a hop of 1024, and blocks of 8192 are
        // capped at the window, 4096.
        out.hop = static_cast<std::size_t>(std::min(b > 512 ? b : 512L, w));
        return true;
    }
    // Clearing the lowest set bit of a positive number leaves zero only for a power of two: 1024 &
    // 1023 is 0, 1000 & 999 is 992.
    const bool power_of_two = window > 0 && (window & (window - 1)) == 0;
    if (!power_of_two || window < static_cast<long>(min_analysis_window) ||
        window > static_cast<long>(max_analysis_window)) {
        CORVALA_ERROR("Analysis window must be a power of two from %zu to %zu samples: %ld",
                      min_analysis_window, max_analysis_window, window);
        return false;
    }
    if (hop == -1) {
        // Half the window is the ceiling: with a window of 1024, blocks of 64 give 64 and blocks
        // of 1024 give 512.
        hop = b < window / 2 ? b : window / 2;
    } else {
        if (hop < b) {
            CORVALA_ERROR("Hopsize must be greater than or equal to system vector size!");
            CORVALA_ERROR("Hopsize is set to system blocksize: %i", static_cast<int>(b));
            hop = b;
        }
        if (hop % b != 0) {
            CORVALA_ERROR("Hopsize must be a multiple of the system vector size (%ld): %ld", b,
                          hop);
            return false;
        }
    }
    // Needed even for a modest request, since raising the hop to the block can pass the window:
    // window 64, hop 64 and block 128 give a hop of 128, which is refused.
    if (hop > window) {
        CORVALA_ERROR("Hopsize must not exceed the analysis window (%ld): %ld", window, hop);
        return false;
    }
    out.window = static_cast<std::size_t>(window);
    out.hop = static_cast<std::size_t>(hop);
    return true;
}

AudioRoad::AudioRoad(AudioWindowAnalyser& analyser, ReportContext* context)
    : analyser_(analyser), context_(context), queue_(AudioWindow{}, 1, [this](AudioWindow& window) {
          if (pool_) pool_->release_if_not(window.data);
          // A window dropped from a backlog is done with as surely as an analysed one.
          handled_.fetch_add(1, std::memory_order_release);
      }) {}

AudioRoad::~AudioRoad() {
    stop();
}

bool AudioRoad::start() {
    std::size_t window;
    {
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        // A pool without a started thread marks an earlier failed start, which is not tried again.
        if (started_ || pool_) return started_;
        window = window_;
    }
    // Allocated off the lock so the audio thread is not held up, and put in place before the
    // analysis thread starts, whose loop uses the pool unchecked.
    auto pool = std::make_unique<AudioBufPool>(dsp_lock_, pool_buffers, window);
    {
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        pool_ = std::move(pool);
    }
    // The analysis runs score code when it aligns: it gets the evaluation stack.
    started_ = start_joinable_thread(thread_, "audio analysis", 0, [this] { analysis_loop(); });
    return started_;
}

void AudioRoad::stop() {
    {
        // Waits for a block being cut to finish; later blocks then see the queue stopped.
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        queue_.stop();
    }
    // Joined with the lock released, as the analysis thread may need it to return its last window;
    // the flags let the destructor repeat an explicit stop.
    if (started_ && !joined_) {
        pthread_join(thread_, nullptr);
        joined_ = true;
    }
}

void AudioRoad::init_audio_listening(float sample_rate) {
    std::size_t window, hop;
    {
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        if (sample_rate > 0.0f && std::isfinite(sample_rate)) sample_rate_ = sample_rate;
        sample_rate = sample_rate_;
        window = window_;
        hop = hop_;
    }
    analyser_.analysis_changed(sample_rate, window, hop);
}

bool AudioRoad::set_analysis_parameters(long window, long hop, long block, float sample_rate) {
    AnalysisSizes sizes;
    if (!resolve_analysis_sizes(window, hop, block, sizes)) return false;
    // Outlives the locked scope below, so the old buffers it receives are freed without the lock.
    AudioBufPool::Prepared fresh;
    bool new_size;
    {
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        new_size = pool_ && pool_->buffer_size() != sizes.window;
    }
    if (new_size) fresh = AudioBufPool::prepare(pool_buffers, sizes.window);
    {
        std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
        if (!(sample_rate > 0.0f) || !std::isfinite(sample_rate)) sample_rate = sample_rate_;
        // Without a window being filled, even an unchanged request goes through and reaches the
        // analyser.
        if (sizes.window == window_ && sizes.hop == hop_ && sample_rate == sample_rate_ && current_)
            return false;
        window_ = sizes.window;
        hop_ = sizes.hop;
        sample_rate_ = sample_rate;
        if (pool_) {
            // Returned before the install, while its size still matches, so it joins the free
            // buffers put aside now instead of being retired.
            pool_->release(current_);
            if (new_size) pool_->install(fresh);
        }
        current_ = nullptr;
        write_ = 0;
    }
    analyser_.analysis_changed(sample_rate, sizes.window, sizes.hop);
    return true;
}

void AudioRoad::next_block(const double* samples, long frames) {
    if (!accepting_.load(std::memory_order_relaxed) || !samples || frames <= 0) return;
    std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
    // After the stop nobody analyses: queuing would only overflow, warning each time.
    if (!pool_ || queue_.must_stop()) return;
    const std::size_t n = static_cast<std::size_t>(frames);
    // A block may straddle windows: splitting it keeps every write inside the window
    // whatever block size the host uses after the sizes were checked.
    std::size_t i = 0;
    while (i < n) {
        if (!current_) {
            current_ = pool_->get(window_);
            write_ = 0;
            if (!current_) {
                starved_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        const std::size_t take = std::min(n - i, window_ - write_);
        float* to = current_ + write_;
        for (std::size_t j = 0; j < take; ++j)
            to[j] = static_cast<float>(samples[i + j]);
        write_ += take;
        i += take;
        if (write_ < window_) continue;
        const AudioWindow full{current_, window_};
        const std::size_t keep = window_ - hop_;
        // The overlap is copied before the push: once queued, the window may be altered in place
        // by the analyser or recycled. With window 4096 and hop 512, 3584 samples carry over and
        // the next window is full after 512 more.
        if (float* next = pool_->get(window_)) {
            std::memcpy(next, current_ + hop_, keep * sizeof(float));
            current_ = next;
            if (queue_.push(full))
                queued_.fetch_add(1, std::memory_order_release);
            else
                pool_->release(full.data);
        } else {
            // No buffer to queue the window with: it is skipped, the audio stays whole.
            std::memmove(current_, current_ + hop_, keep * sizeof(float));
            starved_.fetch_add(1, std::memory_order_relaxed);
        }
        write_ = keep;
    }
}

void AudioRoad::analysis_loop() {
    ReportContextGuard reporting(context_);
    for (;;) {
        const AudioWindow window = queue_.pop();
        if (queue_.is_end_marker(window)) {
            queue_.clear();
            return;
        }
        // A stop may come after this window was popped; it then goes back unanalysed.
        if (queue_.must_stop()) {
            pool_->release_if_not(window.data);
            queue_.clear();
            return;
        }
        // Only the newest window is worth analysing: older ones describe the past.
        if (queue_.empty()) analyse(window);
        pool_->release_if_not(window.data);
        handled_.fetch_add(1, std::memory_order_release);
    }
}

void AudioRoad::analyse(AudioWindow window) {
    float* x = window.data;
    const std::size_t n = window.size;
    // Exact silence would give an all-zero spectrum, which the observation cannot
    // normalise; a constant frame keeps it defined.
    if (std::all_of(x, x + n, [](float v) { return v == 0.0f; }))
        std::fill(x, x + n, 1.0f / static_cast<float>(n));
    // Caught here so that the loop goes on to return the window and count it as handled, which
    // `settle` waits for.
    try {
        analyser_.analyse_window(x, n);
    } catch (const std::exception& e) {
        CORVALA_ERROR("Audio analysis failed: %s", e.what());
    } catch (...) {
        CORVALA_ERROR("Audio analysis failed");
    }
    analysed_.fetch_add(1, std::memory_order_relaxed);
}

bool AudioRoad::settle(double timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<long long>(timeout_ms * 1000.0));
    // Windows queued during the wait are not waited for. Dropped windows count as handled too, so
    // an overflow cannot stall this.
    const std::uint64_t target = queued_.load(std::memory_order_acquire);
    while (handled_.load(std::memory_order_acquire) < target) {
        if (!started_ || queue_.must_stop() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

std::size_t AudioRoad::window() const {
    std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
    return window_;
}

std::size_t AudioRoad::hop() const {
    std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
    return hop_;
}

float AudioRoad::sample_rate() const {
    std::lock_guard<std::recursive_mutex> hold(dsp_lock_);
    return sample_rate_;
}
