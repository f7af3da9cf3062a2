/*
 * Turns the raw spectrum of a frame into one value per pitch set. begin_frame zeroes non-finite
 * samples, measures silence, and only then normalises the spectrum and takes its logarithms;
 * frame_value reads these results, so begin_frame has to come first. Two roads follow:
 * register_pitch_set with end_frame values the table in one sweep, while observe values a single
 * set at once; both record what frame_value returns in the entry. entry_likelihood works out the
 * divergence of KL_likelihood from cached logarithms, refilled when kl_mode_ changes.
 */
#include "Listening/AudioObservation.h"

#include "Base/Error.h"
#include "Listening/AudioTemplates.h"

#include <algorithm>
#include <cmath>
#include <string>

const char* kl_mode_word(KlMode mode) {
    switch (mode) {
    case KlMode::left:
        return "left";
    case KlMode::right:
        return "right";
    case KlMode::symmetric:
        return "symmetric";
    }
    return "left";
}

namespace {

// The population variance of the values, in single precision.
float population_variance(const std::vector<float>& s) {
    if (s.empty()) return 0.0f;
    float mean = 0.0f;
    for (float v : s)
        mean += v;
    mean /= static_cast<float>(s.size());
    float sum = 0.0f;
    for (float v : s)
        sum += (v - mean) * (v - mean);
    return sum / static_cast<float>(s.size());
}

std::vector<float> normalised(const std::vector<float>& s) {
    double sum = 0.0;
    for (float v : s)
        sum += v;
    // The small term keeps an all-zero spectrum from dividing by zero: its values stay 0 instead
    // of turning into NaN.
    const double total = 1e-12 + sum;
    std::vector<float> p(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = static_cast<float>(s[i] / total);
    return p;
}

std::string pitch_set_text(const AudioPitchSet& key) {
    std::string text = "( ";
    char number[32];
    for (float p : key.pitches) {
        std::snprintf(number, sizeof number, "%g ", static_cast<double>(p));
        text += number;
    }
    return text + ")";
}

// The value a divergence term reads for v: exact zeros are replaced (1e-4 in the
// one-sided modes, 1e-10 in the symmetric one).
double replaced(float v, KlMode mode) {
    if (v != 0.0f) return v;
    return mode == KlMode::symmetric ? 1e-10 : 1e-4;
}

// A value that is negative or NaN gets a NaN logarithm, the mark that the one-sided sums of
// entry_likelihood test for. An exact 0 does not get it, since it has been replaced first.
void fill_logs(std::vector<double>& logs, const std::vector<float>& values, KlMode mode) {
    logs.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = replaced(values[i], mode);
        logs[i] = v > 0.0 ? std::log(v) : std::nan("");
    }
}

// A diagnostic listing: 32 values to a line, each after a blank.
void post_values(const std::vector<float>& values) {
    std::string line;
    char number[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(number, sizeof number, " %g", static_cast<double>(values[i]));
        line += number;
        if (i % 32 == 31 || i + 1 == values.size()) {
            post_on_reporting_objectf("%s ...", line.c_str());
            line.clear();
        }
    }
}

} // namespace

const char* calibrationmode2string(CalibrationMode mode) {
    switch (mode) {
    case CalibrationMode::raw_std:
        return "default (raw STD)";
    case CalibrationMode::raw_std_logistic:
        return "default (raw STD and logistic function)";
    case CalibrationMode::flatness:
        return "spectral flatness (method 1)";
    case CalibrationMode::reverse_flatness:
        return "spectral flatness (method 2: reverse KL distance)";
    case CalibrationMode::audio_feedback:
        return "audio feedback";
    }
    return "default (raw STD)";
}

CalibrationMode int2calibrationmode(int code) {
    switch (code) {
    case 1:
        return CalibrationMode::raw_std_logistic;
    case 2:
        return CalibrationMode::flatness;
    case 3:
        return CalibrationMode::reverse_flatness;
    case 4:
        return CalibrationMode::audio_feedback;
    default:
        return CalibrationMode::raw_std;
    }
}

AudioObservation::AudioObservation() : grid_(SpectralGrid::make(44100.0f, 4096, 512)) {}

bool AudioObservation::change_kl_mode(KlMode& mode, int requested) {
    // The cast turns a negative request into a huge unsigned number, so one comparison refuses -1
    // as well as 3.
    if (static_cast<unsigned>(requested) >= 3) {
        CORVALA_ERROR("Corvala~ - Observer - KL mode should be 0, 1 or 2.");
        return false;
    }
    const KlMode old = mode;
    mode = static_cast<KlMode>(requested);
    post_on_reporting_objectf("Corvala~ - Observer - the KL distance mode is %s (was %s).",
                              kl_mode_word(mode), kl_mode_word(old));
    return true;
}

bool AudioObservation::observation_kl_mode(int mode) {
    return change_kl_mode(kl_mode_, mode);
}

bool AudioObservation::set_kl_exponent(double exponent) {
    // Written as a negation so that a NaN is refused too. A negative exponent is what makes a
    // larger divergence give a smaller likelihood.
    if (!(exponent < -0.1)) {
        CORVALA_ERROR("Corvala - Observation tightness should be less than -0.1 !");
        return false;
    }
    kl_exponent_ = static_cast<float>(exponent);
    return true;
}

bool AudioObservation::change_variance(double& stored, double variance) {
    if (!(variance >= 0.0 && variance < 1.0)) {
        CORVALA_ERROR("Observation variance should be a percentage factor, between 0 and 1.");
        return false;
    }
    post_on_reporting_objectf("setting global variance to %g (was %g)", variance, stored);
    stored = static_cast<float>(variance);
    return true;
}

bool AudioObservation::corvala_variance(double variance) {
    return change_variance(variance_, variance);
}

bool AudioObservation::change_calibration_mode(CalibrationMode& stored, long code) {
    const CalibrationMode mode = int2calibrationmode(static_cast<int>(code));
    if (mode == stored) return false;
    stored = mode;
    post_on_reporting_objectf("Calibration mode is %s", calibrationmode2string(mode));
    return true;
}

void AudioObservation::set_calibration_mode(long code) {
    change_calibration_mode(calibration_mode_, code);
}

bool AudioObservation::change_pedal(int& stored, long on) {
    if (static_cast<int>(on) == stored) return false;
    stored = static_cast<int>(on);
    post_on_reporting_object(stored ? "Entering pedal mode." : "Exiting pedal mode.");
    return true;
}

void AudioObservation::pedal_set(long on) {
    change_pedal(pedal_, on);
}

bool AudioObservation::calibrate_set(int argc, int on, int reference, bool audio_input) {
    if (!audio_input) {
        CORVALA_ERROR("Calibrate mode ONLY available for audio observations!");
        return false;
    }
    // Stored before `on` is looked at, so a request that switches calibration off can still set
    // the reference for the next one.
    if (argc >= 2) calibration_reference_ = reference;
    if (on == 0) return false;
    post_on_reporting_objectf("Entering calibration mode (on MIDI reference %i).",
                              calibration_reference_);
    return true;
}

// Works without the caches, for vectors that belong to no table entry. An exponent of -0.5 turns a
// divergence of 0 into 1 and one of 2 into exp(-1), about 0.37.
float AudioObservation::KL_likelihood(const std::vector<float>& p,
                                      const std::vector<float>& q) const {
    const std::size_t n = std::min(p.size(), q.size());
    double d = 0.0;
    switch (kl_mode_) {
    case KlMode::left:
    case KlMode::right:
        for (std::size_t i = 0; i < n; ++i) {
            double a = p[i] == 0.0f ? 1e-4 : p[i];
            double b = q[i] == 0.0f ? 1e-4 : q[i];
            // Swapping turns the sum of p log(p/q) into that of q log(q/p), so one loop serves
            // both directions.
            if (kl_mode_ == KlMode::right) std::swap(a, b);
            if (b > 0.0) d += a * std::log(a / b);
        }
        break;
    case KlMode::symmetric:
        for (std::size_t i = 0; i < n; ++i) {
            const double a = p[i] == 0.0f ? 1e-10 : p[i];
            const double b = q[i] == 0.0f ? 1e-10 : q[i];
            // Each term is the sum of both directions, hence the halving below. For 0.5 against
            // 0.25 it is 0.25 ln 2, about 0.173, of which 0.087 remains.
            d += (a - b) * std::log(a / b);
        }
        d *= 0.5;
        break;
    }
    return std::exp(kl_exponent_ * static_cast<float>(d));
}

float AudioObservation::computeSilenceObs(const std::vector<float>& s, CalibrationMode mode) const {
    double silence = 0.5;
    switch (mode) {
    case CalibrationMode::raw_std:
    case CalibrationMode::audio_feedback:
        // The double root of the variance is the square root of the standard deviation. With gamma
        // at -1, a variance of 16 gives exp(-2), about 0.14; a constant spectrum has variance 0
        // and gives 1, which the clamp lowers to 0.99.
        silence = std::exp(gamma_ * std::sqrt(std::sqrt(population_variance(s))));
        break;
    case CalibrationMode::raw_std_logistic:
        // The logistic gives 0.5 at a deviation of 5 and about 0.05 at a deviation of 8.
        silence = 1.0 / (1.0 + std::exp(std::sqrt(population_variance(s)) - 5.0));
        break;
    case CalibrationMode::flatness:
    case CalibrationMode::reverse_flatness: {
        const std::vector<float> p = normalised(s);
        const std::vector<float> u(s.size(),
                                   s.empty() ? 0.0f : 1.0f / static_cast<float>(s.size()));
        // A spectrum close to the uniform one has a small divergence and so counts as silence. The
        // argument order matters only in the one-sided KL modes, as the symmetric sum is the same
        // both ways.
        silence = mode == CalibrationMode::flatness ? KL_likelihood(p, u) : KL_likelihood(u, p);
        break;
    }
    default:
        CORVALA_INTERNAL_ERROR();
        break;
    }
    // A spectrum that holds a NaN would make every later inference step NaN: it counts as
    // undecided instead.
    if (std::isnan(silence)) silence = 0.5;
    // Staying off 0 and 1 leaves about 0.01 at least for both silence and 1 - silence, so neither
    // becomes 0.
    return static_cast<float>(std::clamp(silence, 0.01, 0.99));
}

float AudioObservation::RawCalibration(const std::vector<float>& spectrum,
                                       CalibrationMode mode) const {
    std::vector<float> copy(spectrum);
    // The length matters because the variance and the uniform reference both depend on the number
    // of values. Working on a copy leaves the open frame untouched.
    copy.resize(static_cast<std::size_t>(grid_.bins), 0.0f);
    const float s = computeSilenceObs(copy, mode);
    return s < 1.0f ? 1.0f - s : 0.0f;
}

void AudioObservation::begin_frame(const std::vector<float>& spectrum) {
    const std::size_t bins = static_cast<std::size_t>(grid_.bins);
    spectrum_.resize(bins);
    for (std::size_t i = 0; i < bins; ++i) {
        const float v = i < spectrum.size() ? spectrum[i] : 0.0f;
        // A non-finite sample from the host must not poison every later frame's inference.
        spectrum_[i] = std::isfinite(v) ? v : 0.0f;
    }
    // Silence has to be measured before the normalisation below, because the raw_std modes depend
    // on the level of the spectrum, which dividing by the sum removes.
    silence_ = computeSilenceObs(spectrum_, calibration_mode_);
    switch (calibration_mode_) {
    case CalibrationMode::raw_std:
    case CalibrationMode::raw_std_logistic:
        energy_correction_ = silence_ < 1.0f ? 1.0f - silence_ : 0.0f;
        break;
    default:
        energy_correction_ = 1.0f;
        break;
    }
    double sum = 0.0;
    for (float v : spectrum_)
        sum += v;
    const double total = 1e-12 + sum;
    for (float& v : spectrum_)
        v = static_cast<float>(v / total);
    fill_logs(log_spectrum_, spectrum_, kl_mode_);
    log_spectrum_mode_ = static_cast<int>(kl_mode_);
    // Runs before the counter moves on, so the limit is the number of the previous frame. An entry
    // last observed in frame 1 outlives the start of frame 2 (limit 1) and goes at the start of
    // frame 3 (limit 2).
    if (frame_ > 0) table_.drop_older_than(frame_);
    ++frame_;
}

void AudioObservation::build_template(std::vector<float>& templ, const AudioPitchSet& key) const {
    if (templates_.piano)
        make_piano_template(templ, key.pitches, grid_.bins);
    else
        make_harmonic_template(templ, key.pitches, templates_.harmonics, key.variance,
                               templates_.tune, grid_);
}

UniqueObs& AudioObservation::register_pitch_set(const AudioPitchSet& key, bool needs_history) {
    return table_.insert(
        key, needs_history, grid_.bins,
        [this](std::vector<float>& t, const AudioPitchSet& k) { build_template(t, k); });
}

float AudioObservation::entry_likelihood(UniqueObs& entry) {
    const int mode = static_cast<int>(kl_mode_);
    // The logarithms depend on the mode through the replacement for zeros; the length test catches
    // logarithms not yet filled.
    if (entry.log_mode != mode || entry.log_templ.size() != entry.templ.size()) {
        fill_logs(entry.log_templ, entry.templ, kl_mode_);
        entry.log_mode = mode;
    }
    const std::size_t n = std::min(spectrum_.size(), entry.templ.size());
    const std::vector<double>& lp = log_spectrum_;
    const std::vector<double>& lq = entry.log_templ;
    double d = 0.0;
    // A NaN logarithm stands for a value not above 0, whose term counts 0.
    switch (kl_mode_) {
    case KlMode::left:
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(lq[i])) d += replaced(spectrum_[i], kl_mode_) * (lp[i] - lq[i]);
        break;
    case KlMode::right:
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(lp[i])) d += replaced(entry.templ[i], kl_mode_) * (lq[i] - lp[i]);
        break;
    case KlMode::symmetric:
        for (std::size_t i = 0; i < n; ++i)
            d += (replaced(spectrum_[i], kl_mode_) - replaced(entry.templ[i], kl_mode_)) *
                 (lp[i] - lq[i]);
        d *= 0.5;
        break;
    }
    return std::exp(kl_exponent_ * static_cast<float>(d));
}

// Silence is returned as measured, while a pitched set is scaled by the energy correction: in
// raw_std mode a silence of 0.9 leaves 0.1, and a likelihood of 0.5 becomes 0.05.
double AudioObservation::frame_value(const AudioPitchSet& key, UniqueObs& entry) {
    double value;
    if (key.is_silence()) {
        value = silence_;
    } else {
        // The KL mode may have changed since the frame began.
        if (log_spectrum_mode_ != static_cast<int>(kl_mode_)) {
            fill_logs(log_spectrum_, spectrum_, kl_mode_);
            log_spectrum_mode_ = static_cast<int>(kl_mode_);
        }
        const float likelihood = entry_likelihood(entry);
        value = likelihood * energy_correction_;
        if (verbosity_ == 5) {
            post_on_reporting_objectf(
                "OBS %s is %.3f - kl is %f - KL temp:", pitch_set_text(key).c_str(), value,
                static_cast<double>(likelihood));
            post_values(entry.templ);
        }
    }
    if (verbosity_ >= 3)
        post_on_reporting_objectf(
            "CorvAlign::Observer() \t unique template PitchClass %s -> probability = %.5f",
            pitch_set_text(key).c_str(), value);
    // Comes after the reports, so these still show the measured value while the inference gets 1.
    if (dummy_ != 0) value = 1.0;
    return value;
}

void AudioObservation::end_frame() {
    table_.sweep([this](const AudioPitchSet& key, UniqueObs& entry) {
        entry.record(frame_value(key, entry));
        // The stamp keeps the next begin_frame from dropping an entry valued here.
        entry.frame = frame_;
    });
}

// Needs an open frame, as it reads the spectrum and silence that begin_frame left. The pointer
// given through `out` is good only while the entry stays in the table.
double AudioObservation::observe(const AudioPitchSet& key, UniqueObs** out) {
    UniqueObs& entry = register_pitch_set(key, false);
    if (out) *out = &entry;
    const double value = frame_value(key, entry);
    entry.record(value);
    entry.frame = frame_;
    return value;
}
