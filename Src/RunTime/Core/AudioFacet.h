// The audio facet of the core: the musician's audio from the host's signal routine to the
// object's aligner, over the audio road (windows, pool, analysis thread). The road and the
// analysis thread are made when the host's signal chain first starts, so an object that
// never receives audio costs no thread.
#pragma once

#include "RunTime/Core/CorvalaForward.h"

#include <memory>

class AudioAnalysis;
class AudioFollowTarget;
class AudioRoad;

class corvala_audio : public virtual corvala_forward {
public:
    corvala_audio();
    ~corvala_audio() override;

    // What the host stored: its rate and its signal vector size.
    virtual float Samplerate() const { return sample_rate; }
    virtual float Blocksize() const { return 64.0f; }
    // A calibration completed: the host writes the value on its calibration output.
    virtual void corvala_doit_calibration() {}
    virtual void corvala_doit_calibration(float) {}

    // The host's signal chain starts: the rate is read from the host, the road made and
    // started once, and the aligner's analysis set up. Answers false when the analysis
    // thread cannot start.
    bool corvala_init_audio_listening();
    // -1: not given. Under the DSP lock; a hop below the host's block is raised to it
    // with the two reports.
    void corvala_analysisParameters(long window, long hop);
    // How audio reaches the listener, from verbosity 2.
    void info(short verbosity) const;
    // One host block (`Blocksize()` samples) on the audio thread; kept only while
    // following or calibrating.
    void corvala_next_frame(const double* samples);
    // The same with the block's own length, for hosts whose perform routine is told it.
    void corvala_next_frame(const double* samples, long frames);
    // For a host running faster than real time: waits until the analysis has taken every
    // window given so far (see `AudioRoad::settle`). Never under the environment lock,
    // which the analysis takes.
    bool settle_audio();
    // The follow and calibration switches the audio thread reads, after either changed.
    void update_audio_switches();
    // Ends the analysis thread; the core calls it before anything the thread uses goes. A
    // host class derived from the core calls it first in its own destructor: the thread
    // calls the host's hooks, which must not be destroyed under it.
    void stop_audio();

    float sample_rate = 44100.0f;
    // The road, null before the first signal start.
    AudioRoad* audio_road() const { return road_.get(); }
    AudioFollowTarget* audio_target() const { return target_.get(); }

private:
    std::unique_ptr<AudioFollowTarget> target_;
    std::unique_ptr<AudioAnalysis> analysis_;
    std::unique_ptr<AudioRoad> road_;
    long window_ = -1;
    long hop_ = -1;
};
