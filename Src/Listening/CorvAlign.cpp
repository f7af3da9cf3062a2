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
    audio_reports_.placed();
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
        restruck_.stroke();
        stray_.stroke();
        onset_since_report_ = true;
        stroke_gap_ = frames_since_onset_ + 1;
        left_out_.stroke();
        audio_reports_.stroke();
        frames_since_onset_ = 0;
        onset_date_ = date;
    } else {
        ++frames_since_onset_;
    }
    repeated_.remember_stroke(date);
    held_wrong_note_.complete_report();
    const double entry_floor = left_out_.entry_floor();
    for (auto it = table_.begin(); it != table_.end();) {
        UniqueObs& u = *it->second;
        if (u.history_count > 0 || u.instant_count > 0) {
            const double v = observation_->value(it->first);
            const MidiObservation* m = midi();
            const bool foreign = m && m->held_notes_foreign && !it->first.isSilence();
            u.push_back(v, std::max(entry_floor, observation_->entry(it->first)),
                        foreign ? m->foreign_value() : v);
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
    silence_.count(sounding);
    ++frames_since_report_;
    held_long_.count(sounding);
    const bool long_silence = m && silence_.long_enough();
    if (long_silence) inference_on = true;
    last_note_.report_if_overdue();
    if (!inference_on) return;
    Inference();
    Decode();
    print_inference(date);
    // Nothing sounds on the MIDI input, for as long as a release: the states would only
    // drift on their duration model until the next note, which switches inference on again.
    if (get_obs_iomap("MIDI") < 0 || !m || sounding || long_silence) return;
    // A written rest is heard in the silence: the follower must be able to move onto it,
    // or the note after it is recognised late or not at all.
    if (silence_.written()) return;
    inference_on = false;
    if (verbosity_ >= 2) {
        post_on_reporting_objectf("MIDI FOLLOWING turning OFF Inference!");
        post_on_reporting_objectf("--------------------------------");
        post_on_reporting_objectf("--------------------------------");
    }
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
    const bool settling = !strokes || !new_note || frames_since_onset_ <= reports_.settle_frames ||
                          (played_between(pos, E) >= 2 && !held_wrong_note_.explains(pos, E)) ||
                          held_since_settling();
    // The position struck again, or an extra note far from every note due, is no evidence
    // of a move on: the decoding may have gone to the note after it on the duration model
    // alone.
    const bool restruck =
        (restruck_.holding() || stray_.holding()) && E && pos && E->index() > pos->index();
    const bool evidence =
        !restruck && (onset_since_report_ || !here ||
                      (settling && B->get_obs() > here->get_obs()) || tied_over(E));
    // A move past a played note is held until the decoding keeps it for a few frames:
    // at the stroke itself a wrong note with the pitch of a later event reads as the
    // notes between left out, and the held note tells the two apart.
    const bool held_back =
        !stays && evidence && strokes && played_between(pos, E) > 0 &&
        !left_out_.late_skip(pos, E) &&
        ++skip_frames_ < held_wrong_note_.confirm_frames(reports_.confirm_frames);
    if (stays || !evidence || held_back) {
        if (!held_back) skip_frames_ = 0;
        // The decoding went on to a note without a stroke of its own: if a later stroke
        // shows the musician past it, the stroke counted before was likely its own.
        const bool ahead =
            new_note && here && pos && E->index() > pos->index() && B->get_obs() > here->get_obs();
        if (!evidence && ahead) repeated_.remember_passed(E);
        // Judged between strokes only: the stroke that follows is weighed by where the
        // decoding stood before it.
        if (!evidence) held_wrong_note_.judge(ahead, pos, E);
        repeated_.rejudge(pos);
        if (const Event* next = stays ? audio_reports_.left_out_next(B, pos) : nullptr) {
            onset_since_report_ = false;
            repeated_.clear_passed();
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
    held_wrong_note_.settled();
    repeated_.report_passed(pos, E);
    left_out_.report(pos, E);
    audio_reports_.report_passed(pos, E);
    if (onset_since_report_ && E && (!pos || E->index() > pos->index()))
        held_wrong_note_.remember_report(E);
    onset_since_report_ = false;
    frames_since_report_ = 0;
    const bool forward = E && (!pos || E->index() > pos->index());
    // A report that follows a stroke: the notes of a chord complete it over the next
    // frames, so what they sound as is judged again meanwhile.
    if (forward) repeated_.reported(E, frames_since_onset_);
    chain_->updatePosition(E);
    last_report_date_ = last_date_;
    if (verbosity_ >= 1) trace_onset();
    pos = host_ ? host_->position() : nullptr;
    if (verbosity_ >= 2 && pos)
        post_on_reporting_objectf("CorvAlign::Decode():    argmax state was %i (position = %f "
                                  "beats  -- ->type() = %i )\n",
                                  pos->index(), pos->beatcum(), pos->type());
}

bool CorvAlign::held_since_settling() const {
    // Held since a frame within `settle_frames` without a stroke since the report: a hold
    // that ends past that window must still end in a report, or the move is dropped when
    // the window closes and taken for the held notes drawing the mass ahead.
    return reports_.settle_held_moves && skip_frames_ > 0 && !onset_since_report_;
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
    last_report_date_ = 0;
    skip_frames_ = 0;
    left_out_.forget();
    restruck_.forget();
    stray_.forget();
    held_long_.forget();
    repeated_.forget();
    held_wrong_note_.forget();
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
    audio_reports_.placed();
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
    audio_reports_.placed();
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

AbstractCorvAlign* AbstractCorvAlign::make(corvala_core* core) {
    return new CorvAlign(core);
}
