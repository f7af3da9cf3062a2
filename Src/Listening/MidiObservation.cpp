/*
 * Scores pitch classes against the notes that sound and the notes just struck on a MIDI input.
 * Incoming messages update the presence of each note and collect strikes; `prepare_frame` then
 * turns the collected strikes into the onset state of the frame, which `value` and `entry` read.
 * Messages of a frame must therefore come before `prepare_frame`, and the scoring after it. The
 * per-pitch vectors share one index, the place of the pitch in `grid`.
 */
#include "Listening/MidiObservation.h"

#include "Base/Error.h"

#include <algorithm>
#include <cmath>
#include <sstream>

const std::vector<float>& MidiObservation::grid() {
    static const std::vector<float> g = [] {
        std::vector<float> v;
        // The step is exactly 0.5, so the grid runs 0, 0.5, up to 126.5, which makes 254 values.
        // Floats hold these exactly, and the equality searches elsewhere depend on that.
        for (float x = 0; x < 127; x += 127.0f / 254.0f)
            v.push_back(x);
        return v;
    }();
    return g;
}

MidiObservation::MidiObservation()
    : notes_(grid_size, 0.0f), struck_(grid_size, false), attacked_(grid_size, false),
      onset_pitches_(grid_size, false) {}

void MidiObservation::reset() {
    std::fill(notes_.begin(), notes_.end(), 0.0f);
    std::fill(struck_.begin(), struck_.end(), false);
    std::fill(attacked_.begin(), attacked_.end(), false);
    std::fill(onset_pitches_.begin(), onset_pitches_.end(), false);
    onset_open_ = false;
    late_ = false;
    frames_since_onset_ = 0;
    silence_ = silent;
}

void MidiObservation::post_presence(double date) const {
    std::ostringstream present;
    const auto& g = grid();
    for (size_t k = 0; k < notes_.size() && k < g.size(); ++k)
        if (notes_[k] > released) present << g[k] << " at " << notes_[k] << " ";
    const std::string text = present.str();
    if (text.size() > 1)
        post_on_reporting_objectf("OBSERVATION: MIDI Present pitches are %s - timeline %f",
                                  text.c_str(), date);
    else
        post_on_reporting_objectf("OBSERVATION: MIDI Presence NULL, Silence obs: %f - timeline %f",
                                  static_cast<double>(silence_), date);
}

// Answers true only for a strike, a velocity above zero. A release updates the presence and
// perhaps the silence value, but does not ask for inference.
bool MidiObservation::MIDI_prepareObs(const std::vector<float>& list, int inlet, double date) {
    bool infer = false;
    if (list.empty()) {
        if (verbosity_ >= 2) post_on_reporting_objectf("NO MIDI ACTIVITY IN INLETS");
        silence_ = silent;
    } else if (list.size() == 2) {
        const float pitch = list[0], velocity = list[1];
        if (verbosity_ >= 2)
            post_on_reporting_objectf("MIDI OBSERVATION (inlet %i): INPUT %i %i", inlet,
                                      static_cast<int>(pitch), static_cast<int>(velocity));
        const auto& g = grid();
        const auto it = std::find(g.begin(), g.end(), pitch);
        const bool found = it != g.end();
        // Meaningful only when `found` is true; otherwise it points one past the grid, hence the
        // guard before each use.
        const size_t k = static_cast<size_t>(it - g.begin());
        if (velocity > 0) {
            if (found) {
                notes_[k] = 1.0f;
                struck_[k] = true;
            }
            // A strike ends the silence even when its pitch is not on the grid.
            silence_ = released;
            infer = true;
        } else {
            if (found) notes_[k] = released;
            // Silence returns only when the last sounding note is released: with two notes held,
            // the first release leaves `silence_` as it was.
            if (std::none_of(notes_.begin(), notes_.end(), [](float x) { return x > released; }))
                silence_ = silent;
        }
    } else {
        refuse_list(list);
    }
    if (verbosity_ >= 2) post_presence(date);
    return infer;
}

bool MidiObservation::refuse_list(const std::vector<float>& list) {
    if (list.empty() || list.size() == 2) return false;
    CORVALA_ERROR("BAD MIDI MESSAGE! Inputs should be pitch+velocity lists.");
    return true;
}

// Adds one Gaussian lobe per pitch and scales the sum to 1. `t` should come in empty or zeroed,
// because resize keeps old elements and the lobes are added to them.
void MidiObservation::MakeMIDItemplates(std::vector<float>& t, const PitchClass& pc) {
    t.resize(grid_size, 0.0f);
    const auto& g = grid();
    const bool any_negative =
        std::any_of(pc.pitches.begin(), pc.pitches.end(), [](float p) { return p < 0; });
    const double sigma = pc.variance;
    // Lobes are cut at four sigma. With sigma 0.25 and pitch 60, the window is 59 to 61 and covers
    // five grid points.
    const double h = 4 * sigma, c = 2 * sigma * sigma;
    for (float p : pc.pitches) {
        // Once a class holds a negative pitch, only its positive pitches shape the template.
        if (any_negative && !(p > 0)) continue;
        double f = std::fabs(p);
        // Values above 127 are read as hundredths: 6050 becomes 60.5.
        if (f > 127) f /= 100;
        if (!(f > 0)) continue;
        const auto lo =
            std::lower_bound(g.begin(), g.end(), f - h, [](float a, double b) { return a < b; });
        const auto hi =
            std::upper_bound(g.begin(), g.end(), f + h, [](double a, float b) { return a < b; });
        // A lobe that reaches the end of the grid adds nothing rather than a truncated one.
        if (hi <= lo || hi == g.end()) continue;
        for (auto k = lo; k != hi; ++k) {
            const double d = *k - f;
            t[static_cast<size_t>(k - g.begin())] += static_cast<float>(std::exp(-d * d / c));
        }
    }
    // Starts just above zero so that a template without any lobe does not divide by zero.
    double s = 1e-12;
    for (float x : t)
        s += x;
    for (float& x : t)
        x = static_cast<float>(x / s);
}

float MidiObservation::MIDI_likelihood(const PitchClass& pc, const std::vector<float>& v) const {
    std::vector<float> tpl;
    MakeMIDItemplates(tpl, pc);
    const float n = static_cast<float>(
        std::count_if(pc.pitches.begin(), pc.pitches.end(), [](float p) { return p > 0; }));
    double sum_v = 1e-12;
    for (float x : notes_)
        sum_v += x;
    const float m = static_cast<float>(sum_v);
    double dot = 0;
    const size_t len = std::min(v.size(), tpl.size());
    for (size_t k = 0; k < len; ++k)
        dot += v[k] * tpl[k];
    // Dividing by the larger of the pitch count and the total presence lowers the score for
    // missing and for extra notes. A narrow one-pitch template scores about 1 when its note sounds
    // alone, and about one half when a distant second note sounds too.
    const double d = dot / std::max(n, m);
    return static_cast<float>(std::max(d, 1e-12));
}

// Raises the likelihood, floored at `no_match`, to the tempered evidence weight, then scales it by
// what was struck. The order of the tests matters: a class that holds a struck pitch takes
// `sustain_attacked`, and `sustain_other_onset` applies only when the onset belongs to other
// pitches.
double MidiObservation::value(const PitchClass& pc) {
    if (pc.isSilence()) return silence_;
    const double v = std::pow(std::max<double>(MIDI_likelihood(pc, notes_), no_match),
                              tempering * evidence_weight());
    if (attacked(pc)) return v * sustain_attacked;
    if (late_ && holds_any(pc, late_pitches_) && !holds_any(pc, early_pitches_))
        return v * sustain_attacked;
    return onset_ ? v * sustain_other_onset : v;
}

// Equals what `value` gives a sounding class at the `no_match` floor, before any sustain factor.
double MidiObservation::foreign_value() const {
    return std::pow(no_match, tempering * evidence_weight());
}

void MidiObservation::prepare_frame() {
    // Takes over the strikes collected since the last call and leaves `struck_` clear for the next
    // frame, so each strike counts in one frame only.
    attacked_.swap(struck_);
    std::fill(struck_.begin(), struck_.end(), false);
    const bool strokes = std::find(attacked_.begin(), attacked_.end(), true) != attacked_.end();
    // The counter is advanced at the end of this method, hence the + 1. With `chord_frames` at 3,
    // strokes up to the third frame after the onset may still join it.
    bool completes = strokes && onset_open_ && frames_since_onset_ + 1 <= chord_frames;
    for (size_t k = 0; completes && k < attacked_.size(); ++k) {
        // A pitch struck a second time cannot be a late note of the same chord, so it opens a new
        // onset.
        if (attacked_[k] && onset_pitches_[k]) completes = false;
        // A chord's early notes still sound when its late ones arrive; a note released
        // before the next stroke was a note of its own (a grace note, a fast trill).
        if (onset_released && onset_pitches_[k] && !(notes_[k] > released)) completes = false;
    }
    late_ = completes && late_restrikes;
    if (completes) {
        // The late notes of the onset under way: they sound (the values hear them), but
        // nothing is struck in this frame, except for a state that holds them and none of
        // the onset's earlier notes (see `late_restrikes`).
        if (late_) {
            // Must be copied before the late notes are merged into `onset_pitches_` below, or the
            // early and late sets could not be told apart.
            early_pitches_ = onset_pitches_;
            late_pitches_ = attacked_;
        }
        for (size_t k = 0; k < attacked_.size(); ++k)
            if (attacked_[k]) onset_pitches_[k] = true;
        std::fill(attacked_.begin(), attacked_.end(), false);
    } else if (strokes) {
        onset_pitches_ = attacked_;
        onset_open_ = true;
    }
    onset_ = strokes && !completes;
    // Late notes do not restart the count, so a chord's window is measured from its first stroke
    // and cannot be stretched by further notes.
    frames_since_onset_ = onset_ ? 0 : frames_since_onset_ + 1;
}

double MidiObservation::evidence_weight() const {
    // A decay of 1 or more turns the weighting off. Below that the weight falls with each frame
    // after the onset: a decay of 0.5 gives 1, 0.5, 0.25, until `held_floor` stops it.
    if (!(held_decay < 1.0)) return 1.0;
    return std::max(held_floor, std::pow(held_decay, static_cast<double>(frames_since_onset_)));
}

bool MidiObservation::attacked(const PitchClass& pc) const {
    return holds_any(pc, attacked_);
}

// Negative pitches count by their absolute value here. A pitch must lie exactly on the grid to
// match: 60.5 can, 60.3 cannot.
bool MidiObservation::holds_any(const PitchClass& pc, const std::vector<bool>& marks) {
    const auto& g = grid();
    for (float p : pc.pitches) {
        double f = std::fabs(p);
        if (f > 127) f /= 100;
        const auto it =
            std::lower_bound(g.begin(), g.end(), f, [](float a, double b) { return a < b; });
        if (it != g.end() && *it == static_cast<float>(f) &&
            marks[static_cast<size_t>(it - g.begin())])
            return true;
    }
    return false;
}

// Unlike `holds_any`, this skips pitches that are not positive. The optional total in `pitches`
// also includes pitches that are off the grid.
int MidiObservation::count_marked(const PitchClass& pc, const std::vector<bool>& marks,
                                  int* pitches) {
    const auto& g = grid();
    int marked = 0, n = 0;
    for (float p : pc.pitches) {
        if (!(p > 0)) continue;
        double f = p;
        if (f > 127) f /= 100;
        ++n;
        const auto it =
            std::lower_bound(g.begin(), g.end(), f, [](float a, double b) { return a < b; });
        if (it != g.end() && *it == static_cast<float>(f) &&
            marks[static_cast<size_t>(it - g.begin())])
            ++marked;
    }
    if (pitches) *pitches = n;
    return marked;
}

double MidiObservation::entry(const PitchClass& pc) {
    if (pc.isSilence()) return 1.0;
    // The reciprocal of the factor that `value` applies to an attacked class, so the product of
    // the two is the unscaled value.
    if (attacked(pc)) return 1.0 / sustain_attacked;
    // Frames that only complete a chord have `onset_` false, so they take the same factor as
    // frames without a stroke.
    return onset_ ? entry_other_onset : entry_without_attack;
}
