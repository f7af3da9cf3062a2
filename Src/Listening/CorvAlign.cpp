#include "Listening/CorvAlign.h"

#include "Base/Error.h"
#include "Listening/AudioFrameObservation.h"
#include "Listening/AudioTrace.h"
#include "Listening/ListeningHost.h"
#include "Listening/MidiObservation.h"
#include "Listening/State.h"
#include "Listening/StateChain.h"
#include "Listening/TempoOscillator.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// ---- UniqueObs ----

void CorvAlign::UniqueObs::push_back(double v, double entry, double foreign_value) {
    previous = current;
    current = v;
    pushed_history = history_count > 0;
    if (pushed_history) {
        if (history.size() >= max_history) {
            history.pop_front();
            entries.pop_front();
            foreign.pop_front();
        }
        history.push_back(v);
        entries.push_back(entry);
        foreign.push_back(foreign_value < 0 ? v : foreign_value);
    }
}

void CorvAlign::UniqueObs::undo(long frame) {
    if (last_frame != frame) return;
    current = previous;
    if (pushed_history && !history.empty()) {
        history.pop_back();
        entries.pop_back();
        foreign.pop_back();
    }
    pushed_history = false;
    last_frame = -1;
}

// ---- construction and wiring ----

CorvAlign::CorvAlign(corvala_core*) : observation_(std::make_unique<MidiObservation>()) {
    set_nofharm(10);
    // The ten default weights are a list until the user gives a count.
    nofharm_ = 0;
}

CorvAlign::~CorvAlign() {
    reset_statechain_alignment();
}

void CorvAlign::reset_statechain_alignment() {
    if (chain_ && chain_->aligner() == this) {
        chain_->stopAlignment();
        chain_->release_alignment(this);
    }
    chain_ = nullptr;
    score_ = nullptr;
    table_.clear();
}

void CorvAlign::chain_gone(const StateChain* chain) {
    if (chain != chain_) return;
    chain_ = nullptr;
    score_ = nullptr;
    table_.clear();
    occupancies_.clear();
}

void CorvAlign::set_observation(std::unique_ptr<Observation> o) {
    if (o) observation_ = std::move(o);
}

MidiObservation* CorvAlign::midi() const {
    return dynamic_cast<MidiObservation*>(observation_.get());
}

AudioFrameObservation* CorvAlign::audio() const {
    return dynamic_cast<AudioFrameObservation*>(observation_.get());
}

AudioFrameObservation& CorvAlign::use_audio_observation() {
    if (!audio()) {
        observation_ = std::make_unique<AudioFrameObservation>();
        table_.clear();
        sync_audio_settings();
    }
    return *audio();
}

bool CorvAlign::calibrate_set(int argc, int on, int reference) {
    // A declared audio input calibrates before the host's signal chain first starts.
    const bool audio_input = audio() || get_obs_iomap("KL") >= 0;
    if (!audio_input) {
        CORVALA_ERROR("Calibrate mode ONLY available for audio observations!");
        return false;
    }
    return use_audio_observation().model().calibrate_set(argc, on, reference, true);
}

void CorvAlign::sync_audio_settings() {
    AudioFrameObservation* a = audio();
    if (!a) return;
    a->set_template_settings(tune_, harmonics_, piano_);
    a->model().set_kl_exponent(kl_exponent_);
    a->model().set_verbosity(verbosity_);
    a->model().set_dummy_observations(dummy_observations_);
    a->model().set_kl_mode(kl_mode_);
    a->model().take_settings(gamma_, calibration_mode_, variance_, pedal_);
    if (a->model().grid().sample_rate != sample_rate_ ||
        a->model().grid().window != static_cast<std::size_t>(window_) ||
        a->model().grid().hop != static_cast<std::size_t>(hop_))
        a->set_grid(SpectralGrid::make(sample_rate_, static_cast<std::size_t>(window_),
                                       static_cast<std::size_t>(hop_)));
}

void CorvAlign::setScore(Score* score) {
    if (chain_ && chain_->aligner() == this) chain_->release_alignment(this);
    score_ = score;
    audio_heard_event_ = -1;
    chain_ = score && score->state_chain() ? score->state_chain()->state_chain() : nullptr;
    table_.clear();
    occupancies_.clear();
    if (!chain_) {
        if (score) CORVALA_ERROR("Internal Error: bad score (no valid state chain)");
        return;
    }
    // A chain follows one aligner: the one that followed it before forgets it.
    if (CorvAlign* other = chain_->aligner(); other && other != this) other->chain_gone(chain_);
    chain_->set_alignment(this);
    if (!chain_->built_with().builds_like(settings_)) chain_->loadScore(score);
    chain_->set_decode_window_length(decode_window_length_);
}

// ---- settings ----

void CorvAlign::pedaltime_set(double ms) {
    if (ms > 1.0)
        pedal_time_ = static_cast<float>(ms);
    else
        CORVALA_ERROR("Pedal time is in MS and should be greater than 1.0! IGNORED!");
}

void CorvAlign::set_gamma(double g) {
    gamma_ = g;
    sync_audio_settings();
}

void CorvAlign::corvala_variance(double v) {
    if (AudioObservation::change_variance(variance_, v)) sync_audio_settings();
}

void CorvAlign::set_calibration_mode(long code) {
    if (AudioObservation::change_calibration_mode(calibration_mode_, code)) sync_audio_settings();
}

void CorvAlign::pedal_set(long on) {
    if (AudioObservation::change_pedal(pedal_, on)) sync_audio_settings();
}

void CorvAlign::set_tune(float hz) {
    tune_ = hz;
    sync_audio_settings();
}

void CorvAlign::KLexp_set(double e) {
    if (e < -0.1) {
        kl_exponent_ = static_cast<float>(e);
        sync_audio_settings();
    } else
        CORVALA_ERROR("Corvala - Observation tightness should be less than -0.1 !");
}

void CorvAlign::set_verbosity(int v) {
    verbosity_ = v;
    settings_.verbosity = v;
    if (auto* m = midi()) m->set_verbosity(v);
    sync_audio_settings();
}

void CorvAlign::set_harmlist(std::vector<double> list) {
    nofharm_ = 0;
    if (list == harmonics_) return;
    harmonics_ = std::move(list);
    sync_audio_settings();
}

void CorvAlign::set_nofharm(int n) {
    if (n < 1) {
        CORVALA_ERROR("Number of harmonics must be an integer greater than zero!");
        return;
    }
    std::vector<double> list;
    for (int k = n; k >= 1; --k)
        list.push_back(k);
    set_harmlist(std::move(list));
    nofharm_ = n;
}

void CorvAlign::setAnalysis(float sample_rate, float window, float hop) {
    if (sample_rate > 0) sample_rate_ = sample_rate;
    if (window > 0) {
        window_ = window;
        bins_ = static_cast<int>(window / 2) + 1;
    }
    if (hop > 0) hop_ = hop;
    // The front end refuses windows that are not powers of two; the grid follows only
    // the sizes it can be made for.
    if (window_ >= 4) sync_audio_settings();
}

void CorvAlign::inference_dummy_observations(int n) {
    dummy_observations_ = n;
    post_on_reporting_objectf("Inference - Dummy Observation set to %i.", n);
    sync_audio_settings();
}

void CorvAlign::inference_decode_window_length(long n) {
    decode_window_length_ = static_cast<int>(n);
    if (chain_) chain_->set_decode_window_length(decode_window_length_);
}

void CorvAlign::inference_print_enable(const std::bitset<7>& mask) {
    print_mask_ = mask;
    if (!trace_) trace_ = std::make_unique<AudioTrace>(trace_folder_);
    trace_->set_mask(mask);
}

void CorvAlign::set_trace_folder(const std::string& folder) {
    trace_folder_ = folder;
    if (!trace_) return;
    // Open files stay where they are; the next set goes to the new folder.
    auto moved = std::make_unique<AudioTrace>(folder);
    if (trace_->enabled()) moved->set_mask(trace_->mask());
    trace_ = std::move(moved);
}

void CorvAlign::print_inference(double date) {
    if (!trace_ || !trace_->enabled()) return;
    const Event* pos = host_ ? host_->position() : nullptr;
    const std::vector<float>* pitches = pos ? &pos->pitch_list() : nullptr;
    trace_->write_decode(date, pos ? pos->index() : -1, pos ? pos->beatcum() : 0.0,
                         pitches && !pitches->empty() ? (*pitches)[0] : 0.0,
                         host_ ? host_->tempo() : 0.0);
    if (trace_->is_open(AudioTrace::observations) && chain_) {
        std::vector<double> values;
        const auto& window = chain_->window();
        const Event* first = window.empty() ? nullptr : window.front()->event();
        const Event* last = window.empty() ? nullptr : window.back()->event();
        for (const State* s : chain_->states()) {
            if (s == chain_->dummy_state()) continue;
            const Event* e = s->event();
            const bool inside =
                e && first && last && e->index() > first->index() && e->index() < last->index();
            values.push_back(inside ? s->get_obs() : 0.0);
        }
        trace_->write_observations(values);
    }
    trace_->write_placeholders();
}

void CorvAlign::set_PianoMode(long m) {
    if (m > 0) {
        post_on_reporting_objectf("Follower Mode is ON (was %s).", piano_ ? "on" : "off");
        piano_ = true;
        if (window_ != 4096) {
            post_on_reporting_objectf("Setting analysis window size to 4096 for Piano Mode.");
            setAnalysis(sample_rate_, 4096, hop_);
        }
    } else if (piano_) {
        piano_ = false;
        post_on_reporting_objectf("Follower Mode is OFF (was %s).", "on");
    }
    sync_audio_settings();
}

void CorvAlign::observation_kl_mode(int mode) {
    if (AudioObservation::change_kl_mode(kl_mode_, mode)) sync_audio_settings();
}

void CorvAlign::info() const {
    const char* indent = "          ";
    const int n = static_cast<int>(window_);
    const double resolution = sample_rate_ / (window_ - 2.0);
    post_on_reporting_objectf("%sAnalysis Parameters: nfft=%i, hop=%i (resolution %.1fHz)", indent,
                              n, static_cast<int>(hop_), resolution);
    if (nofharm_ < 1) {
        std::string weights;
        char one[64];
        for (double w : harmonics_) {
            std::snprintf(one, sizeof one, "  %g", w);
            weights += one;
        }
        post_on_reporting_objectf("%sHarmonic list used for spectral match: %s", indent,
                                  weights.c_str());
    } else {
        post_on_reporting_objectf("%sNumber of Harmonics used for spectral match: %i", indent,
                                  nofharm_);
    }
    post_on_reporting_objectf("%sCalibration mode is %s", indent,
                              calibrationmode2string(calibration_mode_));
    post_on_reporting_objectf("%sGamma (Energy Correction): %.3f", indent, gamma_);
    post_on_reporting_objectf("%sTuned to %.1fHz", indent, tune_);
    post_on_reporting_objectf("%sPedal %i, Pedal Coefficient %.3f, Pedal Time (ms) %.0f", indent,
                              pedal_ ? 1 : 0, static_cast<double>(pedal_coeff_),
                              static_cast<double>(pedal_time_));
    post_on_reporting_objectf("%sTemposmoothness %.3f", indent,
                              x_tempo_ ? 1.0 - x_tempo_->eta : 0.1);
    post_on_reporting_objectf("%sPiano mode %s", indent, piano_ ? "ON" : "OFF");
    post_on_reporting_objectf("%sDecode window length is %i", indent,
                              chain_ ? chain_->decode_window_length() : decode_window_length_);
    post_on_reporting_objectf("%sKL mode is %s", indent, kl_mode_word(kl_mode_));
    if (open_score_)
        post_on_reporting_objectf("%sUsing OPEN SCORE Mode with depth %i", indent,
                                  open_score_depth_);
}

void CorvAlign::print_statechain() const {
    if (chain_) chain_->print();
}

void CorvAlign::transposePitchesObsMap(float d) {
    std::map<PitchClass, std::shared_ptr<UniqueObs>> moved;
    for (auto& [pc, entry] : table_) {
        PitchClass key = pc;
        key.transposePitches(d);
        // Two classes landing on one key keep the first one's entry; the states of the
        // other re-register on their next frame.
        moved.try_emplace(std::move(key), std::move(entry));
    }
    table_.swap(moved);
    if (AudioFrameObservation* a = audio()) a->transpose(d);
}

void CorvAlign::transposePitches(float d) {
    if (chain_) chain_->transposePitches(d);
}

void CorvAlign::set_open_score(bool on, int depth) {
    open_score_ = on;
    open_score_depth_ = depth;
}

// ---- observation inputs ----

int CorvAlign::get_obs_iomap(const std::string& name) {
    if (!obs_iomap_) return -1;
    auto it = obs_iomap_->find(name);
    return it == obs_iomap_->end() ? -1 : it->second;
}

int CorvAlign::mode_of_input(const std::string& name) {
    if (name.rfind("AUDIO", 0) == 0) return 0;
    if (name == "HZ") return 1;
    if (name == "MIDI") return 2;
    if (name == "KL") return 3;
    return 4;
}

bool CorvAlign::midi_input(const std::vector<float>& list) {
    MidiObservation* m = midi();
    if (!m) return false;
    if (obs_iomap_ && get_obs_iomap("MIDI") < 0) return false;
    if (m->MIDI_prepareObs(list, MIDI_input(), host_ ? host_->external_time() : 0.0))
        inference_on = true;
    return inference_on;
}

void CorvAlign::MIDI_prepareObs() {
    const int w = MIDI_input();
    if (w < 0) return;
    std::vector<float>& pending = rt_obs_[w];
    if (pending.empty()) return;
    std::vector<float> pair(2);
    size_t k = 0;
    for (; k + 1 < pending.size(); k += 2) {
        pair[0] = pending[k];
        pair[1] = pending[k + 1];
        midi_input(pair);
    }
    if (k < pending.size()) midi_input({pending[k]});
    pending.clear();
}

// ---- observation table ----

std::shared_ptr<CorvAlign::UniqueObs> CorvAlign::insert_PitchClass(const PitchClass& pc,
                                                                   bool history) {
    if (std::isinf(pc.variance)) CORVALA_ERROR("insert_PitchClass: infinite GVar");
    auto& entry = table_[pc];
    if (!entry) entry = std::make_shared<UniqueObs>();
    if (history)
        ++entry->history_count;
    else
        ++entry->instant_count;
    return entry;
}

void CorvAlign::observe_frame(double date) {
    ++frame_;
    observation_->prepare_frame();
    if (observation_->onset()) {
        onset_since_report_ = true;
        stroke_gap_ = frames_since_onset_ + 1;
        skipped_left_out_ = -1;
        frames_since_onset_ = 0;
        onset_date_ = date;
    } else {
        ++frames_since_onset_;
    }
    remember_stroke(date);
    complete_stroke_report();
    for (auto it = table_.begin(); it != table_.end();) {
        UniqueObs& u = *it->second;
        if (u.history_count > 0 || u.instant_count > 0) {
            const double v = observation_->value(it->first);
            const MidiObservation* m = midi();
            const bool foreign = m && m->held_notes_foreign && !it->first.isSilence();
            u.push_back(v, observation_->entry(it->first), foreign ? m->foreign_value() : v);
            u.last_frame = frame_;
            u.history_count = u.instant_count = 0;
            ++it;
        } else {
            // Nobody listens for it now; a state still holding it keeps it alive.
            it = table_.erase(it);
        }
    }
    if (chain_) chain_->push_frame_date(static_cast<float>(date));
}

void CorvAlign::eraseLastUniqueObs() {
    // Every entry observed in the newest frame gives back exactly that frame's value.
    for (auto& [pc, u] : table_)
        u->undo(frame_);
}

void CorvAlign::deleteObservations() {
    table_.clear();
}

float CorvAlign::get_silenceobs() const {
    return observation_->silence_observation();
}

float CorvAlign::get_pitchobs() const {
    return std::max(0.0f, 1.0f - get_silenceobs());
}

// ---- occupancy ----

void CorvAlign::computeDurationDistributions(const std::vector<double>*& occupancy,
                                             const std::vector<double>*& survivors, double D,
                                             long u_max) {
    bool existed = false, computed = false;
    UniqueOccupancy* u =
        occupancies_.insert_occupancy(D, u_max, settings_.occupancyModel, &existed, &computed);
    if (verbosity_ >= 3)
        post_on_reporting_objectf("CorvAlign::insert_occupancy(): candidate frame_duration = %f "
                                  "and u_max = %lii - already exist = %d - flag = %i",
                                  D, u_max, existed ? 1 : 0, computed ? 1 : 0);
    occupancy = &u->occupancy;
    survivors = &u->survivors;
}

// ---- conversions ----

double CorvAlign::offset2time(int k) const {
    if (!chain_ || chain_->frame_dates().empty()) return 0;
    return chain_->frame_dates().at(static_cast<size_t>(k));
}

float CorvAlign::FrameDurationFloat(const Event* e, double beats) const {
    double seconds;
    if (host_)
        seconds = host_->event_seconds(e, beats);
    else
        seconds = ListeningHost::event_seconds_default(e, beats);
    return static_cast<float>(seconds / static_cast<float>(hop_ / sample_rate_));
}

// ---- the alignment step ----

void CorvAlign::Align(double date) {
    last_date_ = date;
    // Every road dates its reports by its own frame: the musician's tempo is measured
    // between those dates.
    if (host_) host_->step_date(date);
    if (!chain_ || !chain_->alignment_on()) return;
    chain_->assign_pitchclasses(this);
    observe_frame(date);
    chain_->Observer();
    // A silence longer than a note's release is a note left out (or a rest): inference
    // goes on through it, or the mass stays on the note before, the next stroke is read
    // as the note left out and the note played is reported a note late, or never.
    const MidiObservation* m = midi();
    const bool sounding =
        m && std::any_of(m->notes().begin(), m->notes().end(), [](float v) { return v > 1e-12f; });
    quiet_frames_ = sounding ? 0 : quiet_frames_ + 1;
    ++frames_since_report_;
    const bool long_silence =
        m && infer_in_silence && (quiet_frames_ > quiet_frames || silence_overdue());
    if (long_silence) inference_on = true;
    report_last_passed();
    if (!inference_on) return;
    Inference();
    Decode();
    print_inference(date);
    // Nothing sounds on the MIDI input, for as long as a release: the states would only
    // drift on their duration model until the next note, which switches inference on again.
    if (get_obs_iomap("MIDI") < 0 || !m || sounding || long_silence) return;
    // A written rest is heard in the silence: the follower must be able to move onto it,
    // or the note after it is recognised late or not at all.
    if (silence_is_written()) return;
    inference_on = false;
    if (verbosity_ >= 2) {
        post_on_reporting_objectf("MIDI FOLLOWING turning OFF Inference!");
        post_on_reporting_objectf("--------------------------------");
        post_on_reporting_objectf("--------------------------------");
    }
}

bool CorvAlign::silence_overdue() const {
    if (!silence_due || quiet_frames_ <= due_quiet_frames || !host_ || !score_) return false;
    const Event* pos = host_->position();
    if (!pos) return false;
    const double written = FrameDurationFloat(pos, -1);
    // A musician slower than the tempo followed releases a legato note past its written
    // length: the gap before the next stroke, about a tenth of the note, is no note left
    // out. Resumed in it, the mass ran on past the next note, read as a later event.
    if (static_cast<double>(quiet_frames_) <= release_share * written) return false;
    // Measured from the position's stroke, or its report when it began without one (a
    // tie): a note left out leaves its silence where the next note was due, at any tempo,
    // while a staccato note or a breath leaves it inside the note's written length, where
    // the model must wait for the next stroke. Resuming the sooner moves the mass through
    // the note left out in about its own time (later, the next stroke was read as it).
    const long since = std::min(frames_since_onset_, frames_since_report_);
    return static_cast<double>(since) > written;
}

bool CorvAlign::late_skip(const Event* pos, const Event* E) const {
    // Held back, such a move was reported 70 ms late, and often never: the next stroke
    // came before the hold was over. A wrong note comes on time and is not read so.
    return skip_left_out && pos && E && skipped_left_out_ == pos->index() + 1 &&
           E->index() == skipped_left_out_ + 1;
}

void CorvAlign::report_left_out(const Event* pos, const Event* E) {
    // The note a late stroke passed over is reported on the way, as a skip of the
    // decoding's is: its actions still come, before the note played.
    if (!late_skip(pos, E) || !host_ || !score_) return;
    const Event* left_out = score_->event(skipped_left_out_);
    // Already reported on the way, at the stroke that sounded it.
    const Event* at = host_->position();
    if (left_out && (!at || at->index() < left_out->index()) &&
        std::find(passed_twins_.begin(), passed_twins_.end(), left_out) == passed_twins_.end())
        host_->recognise(left_out, 0);
}

double CorvAlign::left_out_skip(const Event* next) {
    if (!skip_left_out || !midi() || !observation_->onset() || !host_ || !score_ || !next) return 0;
    const Event* pos = host_->position();
    const Event* after = score_->event(next->index() + 1);
    if (!pos || next->index() != pos->index() + 1 || pos->isSilence() || tied_over(pos) ||
        next->isSilence() || tied_over(next) || !after || after->isSilence() || tied_over(after) ||
        !after->state())
        return 0;
    // A repetition is told from the note it repeats by the stroke's date alone, and the
    // tempo followed is not sure enough for that.
    if (next->pitch_list() == after->pitch_list()) return 0;
    // Every note begins with a stroke, so the note after the position is entered only at
    // one, and a stroke reaches no further: with that note left out, the stroke of the
    // one after it was read as it played wrong. A fast trill was then followed a note
    // behind to its end, each note taken for the one before (the same pitch struck
    // again), and its last note never reported. A stroke that comes once the note after
    // the position was due half through tells the two apart: a wrong note comes on time.
    // The margin on the position's own length keeps a tempo followed too fast, after a
    // long note, from taking a wrong note that sounds the note after next for it.
    const double gap = static_cast<double>(stroke_gap_) * frame_period();
    const double own = host_->event_seconds(pos, -1);
    if (gap <= own + late_share * host_->event_seconds(next, -1) || gap <= (1 + tempo_margin) * own)
        return 0;
    skipped_left_out_ = next->index();
    return skip_share;
}

const Event* CorvAlign::drift_return() const {
    const MidiObservation* m = midi();
    if (!drift_from_position || !drifted_ || !m || !m->onset() || !host_ || !score_) return nullptr;
    const Event* pos = host_->position();
    const Event* next = pos ? score_->event(pos->index() + 1) : nullptr;
    if (!next || next->isSilence() || tied_over(next) || !next->state()) return nullptr;
    // A stroke that sounds the note after the one the mass was drawn to is read as well
    // from there: the musician may have gone on (a note left out before it).
    const Event* beyond = score_->event(drifted_to_ + 1);
    if (beyond && pitches_sound(m->onset_pitches(), beyond)) return nullptr;
    return next;
}

bool CorvAlign::left_out_before_rest(const State* best) const {
    if (!pass_left_out || !midi() || !infer_in_silence || !best || !host_ || !score_) return false;
    const Event* pos = host_->position();
    const Event* e = best->event();
    if (!pos || !e || e->index() != pos->index() + 1 || e->isSilence()) return false;
    // The note after the position, once overdue: its silence is the note left out, and
    // undoing every frame decoded there held the mass on it, short of the rest after it,
    // which a stroke cannot cross; the note after the rest went unreported, or later
    // notes with it. It cannot move the position (nothing was struck for it).
    const Event* after = score_->event(e->index() + 1);
    return after && after->isSilence() && silence_overdue();
}

bool CorvAlign::silence_is_written() const {
    if (!chain_ || !score_) return false;
    // The decoded event or the position: a frame decoded off the position in silence is
    // undone and leaves no best state, and a wrong note before a rest is heard, once
    // released, as an earlier event; either kept the follower off the rest until the
    // next stroke.
    const State* best = chain_->best_state();
    const Event* candidates[] = {best ? best->event() : nullptr,
                                 host_ && rest_after_position ? host_->position() : nullptr};
    for (const Event* e : candidates) {
        if (!e) continue;
        if (e->isSilence()) return true;
        const Event* next = score_->event(e->index() + 1);
        if (next && next->isSilence()) return true;
    }
    return false;
}

bool CorvAlign::Inference() {
    occupancies_.sweep();
    if (verbosity_ >= 2)
        post_on_reporting_objectf(
            "CorvAlign::Inference() \t the map of occupancy distributions has %zu unique keys.",
            occupancies_.size());
    return chain_ ? chain_->Infere() : false;
}

void CorvAlign::Decode() {
    if (!chain_) return;
    chain_->Decode();
    State* B = chain_->best_state();
    const Event* E = B ? B->event() : nullptr;
    const Event* F = B ? B->bestState()->event() : nullptr;
    if (B && verbosity_ >= 2)
        post_on_reporting_objectf("CorvAlign::Decode(): most likely event = index() %i, pitch "
                                  "list %s, position = %.2f beats, type = %i\n",
                                  E ? E->index() : -1, B->pitch_class.toString().c_str(),
                                  E ? E->beatcum() : 0.0, E ? E->type() : 0);
    if (host_ && host_->jump_updated()) chain_->updatePosition(E);
    if (!B) return;
    const Event* pos = host_ ? host_->position() : nullptr;
    const Event* sub = host_ ? host_->current_sub_event() : nullptr;
    const bool stays = (!E || !pos || E == pos) && B->offset() <= 0 && (!F || !sub || F == sub);
    // Without a stroke since the last report, only a state that explains the input
    // better than the current one may move the position, or a tied note, which begins
    // with none. On the MIDI road every note begins with a stroke, so a note state that
    // explains it better long after the stroke was reported holds a stroke already
    // counted: the held note drew the mass there (a wrong note with the pitch of the
    // next event) or the mass ran ahead; only shortly after the stroke may it correct the
    // report (a chord's late notes, a note left out that the held note now shows), or
    // when it passes two notes or more: no single wrong note explains that, the musician
    // has skipped them. Unless one does: past a grace note, a wrong note with the pitch
    // of the note after it draws the mass there as a note one on would, and the stroke's
    // date and pitches then read as the position's played wrong.
    const State* here = pos ? pos->state() : nullptr;
    const bool strokes = midi() != nullptr;
    const bool new_note = E && !E->isSilence() && !tied_over(E);
    const bool settling = !strokes || !new_note || frames_since_onset_ <= settle_frames ||
                          (played_between(pos, E) >= 2 && !wrong_note_explains(pos, E)) ||
                          held_since_settling();
    const bool evidence = onset_since_report_ || !here ||
                          (settling && B->get_obs() > here->get_obs()) || tied_over(E);
    // A move past a played note is held until the decoding keeps it for a few frames:
    // at the stroke itself a wrong note with the pitch of a later event reads as the
    // notes between left out, and the held note tells the two apart.
    const bool held_back = !stays && evidence && strokes && played_between(pos, E) > 0 &&
                           !late_skip(pos, E) &&
                           ++skip_frames_ < (drifted_ ? drift_confirm_frames : confirm_frames);
    if (stays || !evidence || held_back) {
        if (!held_back) skip_frames_ = 0;
        // The decoding went on to a note without a stroke of its own: if a later stroke
        // shows the musician past it, the stroke counted before was likely its own.
        const bool ahead =
            new_note && here && pos && E->index() > pos->index() && B->get_obs() > here->get_obs();
        if (!evidence && ahead) remember_passed(E);
        // Judged between strokes only: the stroke that follows is weighed by where the
        // decoding stood before it.
        if (!evidence) {
            drifted_ = ahead && stroke_times_position(pos, E);
            drifted_to_ = E ? E->index() : -1;
        }
        if (twin_frames_ > 0) {
            --twin_frames_;
            remember_twins(pos);
        }
        if (const Event* next = stays ? audio_left_out_next(B, pos) : nullptr) {
            onset_since_report_ = false;
            passed_twins_.clear();
            chain_->updatePosition(next);
            return;
        }
        if (host_) host_->update_energy(get_silenceobs());
        if (verbosity_ >= 2 && pos)
            post_on_reporting_objectf("CorvAlign::Decode():  SHMM pos is %i corresponding to "
                                      "event %li ",
                                      pos->index(), pos->notenum());
        return;
    }
    skip_frames_ = 0;
    drifted_ = false;
    report_passed(pos, E);
    report_left_out(pos, E);
    audio_report_passed(pos, E);
    if (onset_since_report_ && E && (!pos || E->index() > pos->index())) remember_stroke_report(E);
    onset_since_report_ = false;
    frames_since_report_ = 0;
    const bool forward = E && (!pos || E->index() > pos->index());
    // A report that follows a stroke: the notes of a chord complete it over the next
    // frames, so what they sound as is judged again meanwhile.
    if (forward) {
        twin_frames_ = frames_since_onset_ <= chord_settle_frames ? chord_settle_frames : 0;
        if (twin_frames_ > 0)
            remember_twins(E);
        else
            passed_twins_.clear();
    }
    chain_->updatePosition(E);
    last_report_date_ = last_date_;
    if (verbosity_ >= 1) trace_onset();
    pos = host_ ? host_->position() : nullptr;
    if (verbosity_ >= 2 && pos)
        post_on_reporting_objectf("CorvAlign::Decode():    argmax state was %i (position = %f "
                                  "beats  -- ->type() = %i )\n",
                                  pos->index(), pos->beatcum(), pos->type());
}

// ---- rules of the audio road only ----

bool CorvAlign::audio_heard_in_silence(const State* best) const {
    // A piano note tied over decays towards what the silence measure calls silence while
    // it is held: undone, its tie was never decoded, and the note after it, struck while
    // the mass still lay on the note before the tie, was reached a frame after its stroke
    // had weighed entering it (reported 200 to 650 ms late).
    const Event* e = best ? best->event() : nullptr;
    const Event* pos = host_ ? host_->position() : nullptr;
    return audio_tie_not_silent && audio() && e && pos && tied_over(e) &&
           e->index() == pos->index() + 1;
}

bool CorvAlign::audio_short_note(const Event* e) const {
    const double window = static_cast<double>(window_ / sample_rate_);
    return e && !e->isSilence() && !tied_over(e) && host_ && host_->event_seconds(e, -1) < window;
}

bool CorvAlign::audio_overdue(const Event* e) const {
    if (!audio_overdue_short_notes || !audio() || audio_heard_event_ < 0 || !e || !score_)
        return false;
    const Event* pos = host_ ? host_->position() : nullptr;
    const Event* heard = score_->event(audio_heard_event_);
    if (!pos || !heard || e->index() <= pos->index() || heard->index() > pos->index() ||
        !audio_short_note(e))
        return false;
    // Counted to the note's middle, not its end: a stroke is heard within a frame or two,
    // so by then the note's own would have been; waiting for its end kept the position a
    // note behind until the next stroke heard.
    const double written = e->beatcum() + overdue_share * e->beat_duration() - heard->beatcum();
    return last_date_ - audio_heard_date_ > host_->event_seconds(heard, written);
}

void CorvAlign::audio_report_passed(const Event* from, const Event* to) {
    const double previous = audio_last_report_;
    audio_last_report_ = last_date_;
    // Reports the decoding made without a stroke drift on the duration model, often late:
    // the written time is measured from the last one a stroke was heard for.
    if (onset_since_report_ && to) {
        audio_heard_date_ = last_date_;
        audio_heard_event_ = to->index();
    }
    if (!audio_passed_short_notes || !audio() || !from || !to || !host_ || !score_) return;
    const int passed = to->index() - from->index() - 1;
    if (passed < 1 || passed > max_short_passed) return;
    // Notes shorter than the analysis window sound several to a window: a fast trill's
    // notes, a grace note. When the decoding passes over some of them, they were most
    // likely played and heard together with the note reported; a longer note, a rest or a
    // tie passed over is a skip of the musician's or of the decoding's, and nothing is
    // reported for it.
    for (int j = from->index() + 1; j < to->index(); ++j)
        if (!audio_short_note(score_->event(j))) return;
    // Dated back from this frame by the written time to the note reported, at the current
    // tempo, so that the musician's tempo measured between the reports stays what it was;
    // never before the last report, which would turn the time between them negative (a
    // report of an earlier performance is no bound).
    for (int j = from->index() + 1; j < to->index(); ++j) {
        const Event* e = score_->event(j);
        const double back = last_date_ - host_->event_seconds(e, to->beatcum() - e->beatcum());
        host_->recognise(e, std::min(last_date_, std::max({back, previous, 1e-9})));
    }
}

const Event* CorvAlign::audio_left_out_next(const State* best, const Event* pos) {
    const Event* next = score_ && pos ? score_->event(pos->index() + 1) : nullptr;
    const State* here = pos ? pos->state() : nullptr;
    if (!audio_left_out_moves || !audio() || !best || best->event() != pos || !here || !next ||
        !next->state() || next->isSilence() || tied_over(next) ||
        (next->type() != 0 && next->type() != 1) || frames_since_onset_ > left_out_reach) {
        left_out_frames_ = 0;
        return nullptr;
    }
    // The stroke that moved the position sounds the next note, not the position's: the
    // position's note was left out. Its stroke's weight on entering was spent moving the
    // mass onto the note left out, so the next one would be reached only when its
    // evidence alone outweighed that (300 ms and more).
    if (next->state()->get_obs() > left_out_ratio * here->get_obs())
        ++left_out_frames_;
    else
        left_out_frames_ = 0;
    if (left_out_frames_ < left_out_confirm) return nullptr;
    left_out_frames_ = 0;
    return next;
}

void CorvAlign::remember_stroke(double date) {
    const MidiObservation* m = midi();
    if (!m || !report_passed_strokes) return;
    if (m->onset()) {
        strokes_.push_back({date, m->onset_pitches(), false});
        if (strokes_.size() > max_strokes) strokes_.pop_front();
    } else if (!strokes_.empty() && frames_since_onset_ <= m->chord_frames) {
        // A chord's late notes complete its onset.
        strokes_.back().pitches = m->onset_pitches();
    }
}

bool CorvAlign::pitches_sound(const std::vector<bool>& marks, const Event* e) const {
    const State* state = e ? e->state() : nullptr;
    if (!state) return false;
    int pitches = 0;
    const int marked = MidiObservation::count_marked(state->pitch_class, marks, &pitches);
    const int struck = static_cast<int>(std::count(marks.begin(), marks.end(), true));
    return marked > 0 && 2 * marked >= std::max(pitches, struck);
}

void CorvAlign::report_passed(const Event* from, const Event* to) {
    if (!from || !to || !host_ || !score_) return;
    // The stroke reported for `to`, when it sounds it: the musician was there, and the
    // strokes before it since the last such one belong to the events passed over.
    Stroke* own = report_passed_strokes && !strokes_.empty() && !strokes_.back().used &&
                          frames_since_onset_ <= settle_frames + confirm_frames &&
                          pitches_sound(strokes_.back().pitches, to)
                      ? &strokes_.back()
                      : nullptr;
    // The last stroke found at its event: strokes are taken for the events after it in
    // order, each no sooner than its written time from there allows.
    const Stroke* found = !strokes_.empty() && strokes_.front().event ? &strokes_.front() : nullptr;
    size_t next = 1;
    for (int j = from->index() + 1; j < to->index(); ++j) {
        const Event* e = score_->event(j);
        if (!e || e->isSilence() || tied_over(e)) continue;
        // The events passed over that the last stroke sounded as well as the event it was
        // reported for: the chain cannot reach `to` without passing them, and the stroke
        // may have been theirs (a note left out before its own repetition).
        const bool twin =
            report_passed_twins &&
            std::find(passed_twins_.begin(), passed_twins_.end(), e) != passed_twins_.end();
        bool reported = false;
        // A stroke read as a wrong note of an event left out (two left out in a row, the
        // wrong one of repeated notes) that sounds an event passed over was most likely
        // its own: reported at its date, in order, never before the last report.
        for (size_t k = next; own && found && k < strokes_.size(); ++k) {
            Stroke& s = strokes_[k];
            if (&s == own || s.used || !pitches_sound(s.pitches, e)) continue;
            // Played wrong, the event found before sounds a later event's pitch: its
            // stroke, long before that event was due, is no stroke of it.
            const double written =
                host_->event_seconds(found->event, e->beatcum() - found->event->beatcum());
            if (s.date - found->date < passed_stroke_share * written) continue;
            s.used = true;
            s.event = e;
            found = &s;
            next = k + 1;
            last_report_date_ = std::max(last_report_date_, s.date);
            host_->recognise(e, last_report_date_);
            reported = true;
            break;
        }
        if (reported) continue;
        // Its pitches were struck since, but the stroke went to another event with them
        // (repeated notes): reported late rather than never.
        const bool struck = report_passed_strokes &&
                            std::any_of(strokes_.begin(), strokes_.end(), [&](const Stroke& s) {
                                return pitches_sound(s.pitches, e);
                            });
        if (twin || struck) {
            host_->recognise(e, 0);
            last_report_date_ = last_date_;
        }
    }
    if (own) {
        own->used = true;
        own->event = to;
        while (&strokes_.front() != own)
            strokes_.pop_front();
    }
}

void CorvAlign::report_last_passed() {
    if (!report_last_note || !report_passed_strokes || strokes_.empty() || !host_ || !score_ ||
        !chain_)
        return;
    const Event* pos = host_->position();
    if (!pos) return;
    // The last note and the one before it; a stroke read as the one before (a note left
    // out, or played wrong) that sounds the last is the last, and no later stroke will
    // pass it.
    const Event* last = nullptr;
    for (int j = pos->index() + 1; const Event* e = score_->event(j); ++j) {
        if (e->isSilence() || tied_over(e)) continue;
        if (last) return;
        last = e;
    }
    if (!last || !pitches_sound(strokes_.back().pitches, last)) return;
    // The stroke was read as the position's note, or as the note before the rests the
    // position stands on: the last note's own stroke is due the written length from
    // there, rests included, not the position's length from the stroke.
    const Event* read = pos;
    while ((read->isSilence() || tied_over(read)) && read->index() > 0) {
        const Event* before = score_->event(read->index() - 1);
        if (!before) break;
        read = before;
    }
    const double waited = last_date_ - strokes_.back().date;
    if (waited <= last_note_overdue * host_->event_seconds(read, last->beatcum() - read->beatcum()))
        return;
    // Reported late rather than never: by now its own stroke would have come.
    chain_->updatePosition(last);
}

void CorvAlign::remember_passed(const Event* E) {
    const auto at =
        std::lower_bound(passed_twins_.begin(), passed_twins_.end(), E,
                         [](const Event* a, const Event* b) { return a->index() < b->index(); });
    if (at == passed_twins_.end() || *at != E) passed_twins_.insert(at, E);
}

void CorvAlign::remember_stroke_report(const Event* E) {
    std::copy_backward(std::begin(stroke_reports_), std::end(stroke_reports_) - 1,
                       std::end(stroke_reports_));
    stroke_reports_[0] = {E, onset_date_};
    if (const MidiObservation* m = midi())
        stroke_reports_[0].sounded = pitches_sound(m->onset_pitches(), E);
}

void CorvAlign::complete_stroke_report() {
    const MidiObservation* m = midi();
    StrokeReport& own = stroke_reports_[0];
    if (m && own.event && own.date == onset_date_ && frames_since_onset_ <= m->chord_frames)
        own.sounded = pitches_sound(m->onset_pitches(), own.event);
}

bool CorvAlign::steady_beat(double beat) const {
    if (!drift_steady_beat) return false;
    // The beats of the two spans between reports before the one measured.
    for (size_t k = 2; k + 1 < std::size(stroke_reports_); ++k) {
        const StrokeReport& later = stroke_reports_[k];
        const StrokeReport& earlier = stroke_reports_[k + 1];
        if (!later.event || !earlier.event) return false;
        const double beats = later.event->beatcum() - earlier.event->beatcum();
        const double span = later.date - earlier.date;
        if (!(beats > 0) || !(span > 0) ||
            std::fabs(std::log(span / beats / beat)) > std::log(steady_beat_ratio))
            return false;
    }
    return true;
}

bool CorvAlign::stroke_times_position(const Event* pos, const Event* ahead) const {
    const StrokeReport& own = stroke_reports_[0];
    const StrokeReport& before = stroke_reports_[1];
    const StrokeReport& first = stroke_reports_[2];
    if (!pos || !ahead || own.event != pos || own.date != onset_date_ || !before.event ||
        !first.event)
        return false;
    // The musician's beat over the two reports before: the written tempo may be 30% off.
    const double beats = before.event->beatcum() - first.event->beatcum();
    const double beat = (before.date - first.date) / beats;
    const double to_pos = pos->beatcum() - before.event->beatcum();
    const double to_ahead = ahead->beatcum() - before.event->beatcum();
    const double took = own.date - before.date;
    if (!(beats > 0) || !(beat > 0) || !(to_pos > 0) || !(to_ahead > to_pos) || !(took > 0))
        return false;
    // A beat far from the tempo followed was measured over a misreading (a note left out
    // read as the one played wrong): it dates nothing.
    const double written = host_ ? host_->event_seconds(first.event, beats) / beats : 0;
    if (!(written > 0) || (std::fabs(std::log(beat / written)) > std::log(drift_beat_tolerance) &&
                           !steady_beat(beat)))
        return false;
    // Notes shorter than a report's tolerance (a fast trill's) date no stroke apart.
    if ((to_ahead - to_pos) * beat < min_dated_gap) return false;
    return std::fabs(std::log(took / (beat * to_pos))) <
           std::fabs(std::log(took / (beat * to_ahead)));
}

bool CorvAlign::held_since_settling() const {
    // Held since a frame within `settle_frames` without a stroke since the report: a hold
    // that ends past that window must still end in a report, or the move is dropped when
    // the window closes and taken for the held notes drawing the mass ahead.
    return settle_held_moves && skip_frames_ > 0 && !onset_since_report_;
}

bool CorvAlign::wrong_note_explains(const Event* pos, const Event* ahead) const {
    const MidiObservation* m = midi();
    if (!refuse_explained_skips || !m) return false;
    // A report whose stroke did not sound its event may be a misreading (notes left out,
    // the stroke read as the note due): a beat measured over it dates nothing. With the
    // follower behind, the stroke of the note the musician had reached, read as the
    // position, timed as the position's, and the correction that followed was refused.
    if (!stroke_reports_[1].sounded || !stroke_reports_[2].sounded) return false;
    // The held notes sound `ahead` and not the position: they are either the position
    // played wrong or `ahead` played after the notes between were left out; only the
    // stroke's date tells which.
    const std::vector<bool>& held = m->onset_pitches();
    return pitches_sound(held, ahead) && !pitches_sound(held, pos) &&
           stroke_times_position(pos, ahead);
}

int CorvAlign::played_between(const Event* from, const Event* to) const {
    int n = 0;
    if (!from || !to || !score_) return 0;
    for (int j = from->index() + 1; j < to->index(); ++j) {
        const Event* e = score_->event(j);
        if (e && !e->isSilence() && !tied_over(e)) ++n;
    }
    return n;
}

void CorvAlign::remember_twins(const Event* E) {
    passed_twins_.clear();
    const MidiObservation* m = midi();
    if (!m || !E || !E->state() || !score_ || !chain_) return;
    const std::vector<State*>& window = chain_->window();
    // The notes that sound, as each state's pitches match them: the stroke's weights
    // would favour whichever state was not struck.
    const double own = m->MIDI_likelihood(E->state()->pitch_class, m->notes());
    for (int j = E->index() + 1; passed_twins_.size() < max_twins; ++j) {
        const Event* n = score_->event(j);
        if (!n) break;
        // A rest between a note and its repetition changes nothing of what was struck, nor
        // does a tie: a note left out with its tie leaves its repetition after the tie
        // to be taken for it as well.
        if (n->isSilence() || (tie_twins && tied_over(n))) continue;
        const State* s = n->state();
        if (!s || (n->type() != 0 && n->type() != 1) || tied_over(n)) break;
        if (std::find(window.begin(), window.end(), s) == window.end()) break;
        const double match = m->MIDI_likelihood(s->pitch_class, m->notes());
        if (match < own || match < min_twin_match) break;
        passed_twins_.push_back(n);
    }
}

void CorvAlign::trace_onset() const {
    State* B = chain_ ? chain_->best_state() : nullptr;
    if (!B) {
        post_on_reporting_objectf("CorvAlign::Decode():  ONSET! best state == NULL");
    } else {
        const State* sub = B->bestState();
        const Event* pos = host_ ? host_->position() : nullptr;
        const Event* detected = host_ ? host_->last_detected_event() : nullptr;
        const Event* last = host_ ? host_->last_event() : nullptr;
        // A missing event reads as index -1, so the line keeps its shape.
        post_on_reporting_objectf(
            "CorvAlign::Decode():  ONSET! Number of PitchClass %zu -- New sub-state %s %s index "
            "%i - current position: index %i notenum %li beatcum %f - last position: index %i "
            "notenum %li - last_event: index %i notenum %li",
            table_.size(), sub->type_string().c_str(), sub->pitch_class.toString().c_str(),
            sub->event() ? sub->event()->index() : -1, pos ? pos->index() : -1,
            pos ? pos->notenum() : -1L, pos ? pos->beatcum() : 0.0,
            detected ? detected->index() : -1, detected ? detected->notenum() : -1L,
            last ? last->index() : -1, last ? last->notenum() : -1L);
    }
    const bool known = chain_ && !chain_->N_t().empty();
    post_on_reporting_objectf("    \t  local_Nt is %.5f", known ? chain_->N_t().back() : -1.0);
}

void CorvAlign::forget_reports() {
    strokes_.clear();
    last_report_date_ = 0;
    skipped_left_out_ = -1;
    passed_twins_.clear();
    twin_frames_ = 0;
    skip_frames_ = 0;
    drifted_ = false;
    drifted_to_ = -1;
    for (StrokeReport& r : stroke_reports_)
        r = {};
}

void CorvAlign::startAlignment() {
    forget_reports();
    table_.clear();
    certainty_ = 0.0;
    occupancies_.clear();
    observation_->reset();
    // Every performance traced gets a fresh set of files.
    if (trace_ && trace_->enabled()) trace_->generate_print_file();
}

void CorvAlign::stopAlignment() {
    forget_reports();
    if (chain_) chain_->stopAlignment();
    table_.clear();
    certainty_ = 0.0;
    observation_->reset();
    if (trace_ && trace_->enabled()) trace_->close_print_file();
}

bool CorvAlign::is_alignment_on() const {
    return chain_ && chain_->alignment_on();
}

// ---- positioning ----

void CorvAlign::reset_midi_input() {
    forget_reports();
    if (MidiObservation* m = midi()) m->reset();
    const int w = get_obs_iomap("MIDI");
    if (w >= 0 && obs_iomap_ && obs_iomap_->size() >= 2) rt_obs_[w].clear();
}

void CorvAlign::wait_Position(int i) {
    audio_heard_event_ = -1;
    const Event* e = score_ ? score_->event(i) : nullptr;
    if (host_ && host_->trace_mode_changes()) {
        const Event* before = score_ ? score_->event(i - 1) : nullptr;
        CORVALA_WARNING(
            "Execution mode: Calling wait_Position (CorvAlign) on Event %d %s before %s", i,
            e ? e->cuename().c_str() : "", before ? before->cuename().c_str() : "");
    }
    if (e && e->isSilence()) {
        set_Position(i);
        return;
    }
    if (score_ && chain_)
        chain_->waitPosition(e, score_->event(i - 1));
    else
        CORVALA_ERROR("No score loaded.");
    reset_midi_input();
}

void CorvAlign::wait_Position(const Event* e) {
    if (e)
        wait_Position(e->index());
    else
        CORVALA_ERROR("Invalid event (or no score loaded) while calling wait_Position");
}

void CorvAlign::set_Position(int i) {
    set_Position(score_ ? score_->event(i) : nullptr);
}

void CorvAlign::set_Position(const Event* e) {
    audio_heard_event_ = -1;
    if (host_ && host_->trace_mode_changes())
        CORVALA_WARNING("Execution mode: Calling set_Position (CorvAlign) on Event %d",
                        e ? e->index() : -1);
    if (score_ && chain_) {
        chain_->setPosition(e);
        reset_midi_input();
    } else {
        CORVALA_ERROR("No score loaded.");
    }
}
