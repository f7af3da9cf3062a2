// The analysis of one audio window on the analysis thread: its magnitude spectrum, then
// one alignment step (while following) or one calibration value (while calibrating).
// The aligner is reached only through `AudioAlignmentTarget`, the few calls this road
// needs of it; the spectrum lives here, so the target reads it as the audio input's
// current value.
#pragma once

#include "Dsp/AudioRoad.h"
#include "Dsp/SpectralFrontEnd.h"

#include <atomic>
#include <vector>

class AudioAlignmentTarget {
public:
    virtual ~AudioAlignmentTarget() = default;
    virtual bool following() const = 0;
    virtual bool calibrating() const = 0;
    // Whether the object declared an audio input; without one no spectrum is wanted.
    virtual bool has_audio_input() const = 0;
    // One alignment step on `spectrum` (the analysis thread: the target takes the
    // environment lock around it, never while a lock of the road is held). `recent` is
    // the spectrum of the window's newest quarter, which hears an attack long before the
    // whole window does (empty when the window is too short to cut).
    virtual void align_spectrum(const std::vector<float>& spectrum,
                                const std::vector<float>& recent) = 0;
    // The energy correction of the last aligned frame.
    virtual float energy_correction() const = 0;
    // A value for the host's calibration output: the energy correction after an
    // alignment step, or 1 - silence of the frame while calibrating without following.
    virtual void calibration_output(float value) = 0;
    // While calibrating without following: the calibration value of this spectrum.
    virtual float raw_calibration(const std::vector<float>& spectrum) = 0;
    // The new grid, on the thread that changed the set-up; the target hands it to the
    // observation under the environment lock.
    virtual void analysis_changed(const SpectralGrid& grid) = 0;
};

class AudioAnalysis : public AudioWindowAnalyser {
public:
    explicit AudioAnalysis(AudioAlignmentTarget& target) : target_(target) {}

    void analyse_window(float* samples, std::size_t n) override;
    void analysis_changed(float sample_rate, std::size_t window, std::size_t hop) override;

    SpectralFrontEnd& front_end() { return front_end_; }

private:
    AudioAlignmentTarget& target_;
    SpectralFrontEnd front_end_;
    // The newest quarter of each window, analysed on its own for the onsets. Its length is
    // set from the host's threads while the analysis thread reads it; a length that no
    // longer matches the set-up is refused by the front end.
    SpectralFrontEnd recent_front_end_;
    std::atomic<std::size_t> recent_window_{0};
    std::vector<float> spectrum_, recent_; // the analysis thread's alone
};
