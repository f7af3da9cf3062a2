#include "Listening/ReportRules.h"

#include "Listening/AudioFrameObservation.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningHost.h"
#include "Listening/MidiObservation.h"
#include "Listening/State.h"
#include "Listening/StateChain.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

bool pitches_sound(const std::vector<bool>& marks, const Event* e) {
    const State* state = e ? e->state() : nullptr;
    if (!state) return false;
    int pitches = 0;
    const int marked = MidiObservation::count_marked(state->pitch_class, marks, &pitches);
    const int struck = static_cast<int>(std::count(marks.begin(), marks.end(), true));
    return marked > 0 && 2 * marked >= std::max(pitches, struck);
}

bool may_be_played_wrong(const std::vector<bool>& marks, const Event* e, double reach) {
    const State* state = e ? e->state() : nullptr;
    if (!state) return true;
    // Read in place: a stroke's frame runs on the audio thread, which takes no heap.
    const std::vector<float>& grid = MidiObservation::grid();
    int foreign = 0;
    bool near = false;
    for (std::size_t k = 0; k < marks.size() && k < grid.size(); ++k) {
        if (!marks[k]) continue;
        double nearest = 1e9;
        for (float raw : state->pitch_class.pitches)
            if (raw > 0)
                nearest = std::min(nearest, std::fabs(grid[k] - (raw > 127 ? raw / 100.0 : raw)));
        if (nearest < 0.25) continue;
        ++foreign;
        near = nearest <= reach + 0.25;
    }
    return foreign == 0 || (foreign == 1 && near);
}

// ---- notes left out ----

bool LeftOutNotes::late_skip(const Event* pos, const Event* E) const {
    // Held back, such a move was reported 70 ms late, and often never: the next stroke
    // came before the hold was over. A wrong note comes on time and is not read so.
    return s_.skip_late_stroke && pos && E && skipped_ == pos->index() + 1 &&
           E->index() == skipped_ + 1;
}

void LeftOutNotes::report(const Event* pos, const Event* E) {
    // The note a late stroke passed over is reported on the way, as a skip of the
    // decoding's is: its actions still come, before the note played.
    if (!late_skip(pos, E) || !a_.host_ || !a_.score_) return;
    const Event* left_out = a_.score_->event(skipped_);
    // Already reported on the way, at the stroke that sounded it.
    const Event* at = a_.host_->position();
    if (left_out && (!at || at->index() < left_out->index()) && !a_.repeated_.passed(left_out))
        a_.host_->recognise(left_out, 0);
}

double LeftOutNotes::skip_share(const Event* next) {
    if (!s_.skip_late_stroke || !a_.midi() || !a_.observation_->onset() || !a_.host_ ||
        !a_.score_ || !next)
        return 0;
    const Event* pos = a_.host_->position();
    const Event* after = a_.score_->event(next->index() + 1);
    if (!pos || next->index() != pos->index() + 1 || pos->isSilence() || tied_over(pos) ||
        next->isSilence() || tied_over(next) || !after || after->isSilence() || tied_over(after) ||
        !after->state())
        return 0;
    // A repetition is told from the note it repeats by the stroke's date alone, and the
    // tempo followed is not sure enough for that: the musician's beat must agree (below).
    const bool repeated = next->pitch_list() == after->pitch_list();
    if (repeated && !s_.dated_repetition) return 0;
    // Every note begins with a stroke, so the note after the position is entered only at
    // one, and a stroke reaches no further: with that note left out, the stroke of the
    // one after it was read as it played wrong. A fast trill was then followed a note
    // behind to its end, each note taken for the one before (the same pitch struck
    // again), and its last note never reported. A stroke that comes once the note after
    // the position was due half through tells the two apart: a wrong note comes on time.
    // The margin on the position's own length keeps a tempo followed too fast, after a
    // long note, from taking a wrong note that sounds the note after next for it.
    const double gap = static_cast<double>(a_.stroke_gap_) * a_.frame_period();
    const double own = a_.host_->event_seconds(pos, -1);
    // A stroke that sounds the note after next and that no wrong note of the note due could
    // be needs no margin: the pitches tell what the tempo followed cannot.
    const std::vector<bool>& struck = a_.midi()->onset_pitches();
    const bool far = s_.far_stroke && pitches_sound(struck, after) &&
                     !may_be_played_wrong(struck, next, s_.wrong_reach);
    const double later = own + s_.late_share * a_.host_->event_seconds(next, -1);
    if (repeated) {
        // Only the date tells a note from its repetition: the tempo followed and the
        // musician's beat must put the stroke well past the note due, the tempo followed
        // further when the beat dates nothing.
        const double to_next = next->beatcum() - pos->beatcum();
        const double to_after = after->beatcum() - pos->beatcum();
        if (!(to_after >= s_.repetition_span * to_next) || !pitches_sound(struck, after)) return 0;
        // How far past the position's length the tempo followed puts the stroke, in
        // lengths of the note due, and where the musician's beat puts it (NaN: nowhere).
        const double followed = (gap - own) / a_.host_->event_seconds(next, -1);
        const double beat = a_.held_wrong_note_.dated_share(pos, next, after);
        if (!repetition_dated(followed, beat)) return 0;
        skipped_ = next->index();
        return s_.repetition_share;
    }
    // The musician's own beat dates the stroke where the tempo followed, slow to change,
    // lags behind it; a stroke that sounds the note due is that note, whenever it comes.
    const bool dated = s_.dated_stroke && pitches_sound(struck, after) &&
                       !pitches_sound(struck, next) &&
                       a_.held_wrong_note_.dates_after(pos, next, after);
    if (!dated && (gap <= later || (!far && gap <= (1 + s_.tempo_margin) * own))) return 0;
    skipped_ = next->index();
    return s_.skip_share;
}

bool LeftOutNotes::repetition_dated(double followed, double beat) const {
    if (beat > s_.repetition_reach)
        return followed > (s_.beat_led_repetition ? s_.beat_led_reach : s_.repetition_reach);
    // The beat is measured between reports found at their own strokes: after a wrong
    // note or a misreading there is none, and the tempo followed, alone, must date the
    // stroke past the note after next's own onset.
    return s_.undated_repetition && std::isnan(beat) && followed > s_.undated_reach;
}

double LeftOutNotes::entry_floor() const {
    const MidiObservation* m = a_.midi();
    if (!s_.enter_overdue || !m || m->onset() || !a_.reports_.silence.infer_in_silence ||
        m->silence_observation() < MidiObservation::silent || !a_.silence_.overdue())
        return 0;
    return s_.overdue_entry;
}

bool LeftOutNotes::before_rest(const State* best) const {
    if (!s_.pass_before_rest || !a_.midi() || !a_.reports_.silence.infer_in_silence || !best ||
        !a_.host_ || !a_.score_)
        return false;
    const Event* pos = a_.host_->position();
    const Event* e = best->event();
    if (!pos || !e || e->index() != pos->index() + 1 || e->isSilence()) return false;
    // The note after the position, once overdue: its silence is the note left out, and
    // undoing every frame decoded there held the mass on it, short of the rest after it,
    // which a stroke cannot cross; the note after the rest went unreported, or later
    // notes with it. It cannot move the position (nothing was struck for it).
    const Event* after = a_.score_->event(e->index() + 1);
    return after && (after->isSilence() || s_.pass_overdue) && a_.silence_.overdue();
}

// ---- the position struck again ----

namespace {

// At a MIDI stroke, the position and the note after it when both are notes or chords
// struck (null otherwise): a trill's or a group's own notes strike its pitches again by
// nature, and move the follower among its parts.
std::pair<const Event*, const Event*> plain_pair_at_stroke(const CorvAlign& a) {
    const MidiObservation* m = a.midi();
    if (!m || !m->onset() || !a.host() || !a.score()) return {};
    const Event* pos = a.host()->position();
    const Event* next = pos ? a.score()->event(pos->index() + 1) : nullptr;
    const auto plain = [](const Event* e) {
        return (e->type() == 0 || e->type() == 1) && !e->isSilence() && !tied_over(e);
    };
    if (!pos || !next || !plain(pos) || !plain(next)) return {};
    return {pos, next};
}

} // namespace

bool RestruckPosition::struck_again() const {
    if (!s_.hold) return false;
    const auto [pos, next] = plain_pair_at_stroke(a_);
    if (!pos) return false;
    const MidiObservation* m = a_.midi();
    const std::vector<bool>& struck = m->onset_pitches();
    // A wrong note lies near the note it stands for; the position's pitches far from the
    // note after it are not that note, whatever the tempo says.
    const double reach = a_.reports_.left_out.wrong_reach;
    if (!pitches_sound(struck, pos) || pitches_sound(struck, next) ||
        may_be_played_wrong(struck, next, reach))
        return false;
    // Nor is it one of the next notes struck after that one, the notes between left out
    // (rests and ties have no stroke); nor the first of them played wrong.
    int looked = 0;
    for (const Event* after = a_.score_->event(next->index() + 1);
         after && looked < s_.notes_looked_past; after = a_.score_->event(after->index() + 1)) {
        if (after->isSilence() || tied_over(after)) continue;
        if (pitches_sound(struck, after) ||
            (looked == 0 && may_be_played_wrong(struck, after, reach)))
            return false;
        ++looked;
    }
    return true;
}

void RestruckPosition::stroke() {
    holding_ = struck_again();
}

namespace {

// The share of the mass handed to `next` that enters it at this frame's stroke while a rule
// holds the position: weighed at the stroke only, as later frames enter a note without one
// rarely anyway, and only for the note after the position.
double share_at_stroke(const CorvAlign& a, bool holding, const Event* next, double share) {
    const Event* pos = a.host() ? a.host()->position() : nullptr;
    const MidiObservation* m = a.midi();
    if (!holding || !m || !m->onset() || !pos || !next || next->index() != pos->index() + 1)
        return 1;
    return share;
}

} // namespace

double RestruckPosition::entry_share(const Event* next) const {
    return share_at_stroke(a_, holding_, next, s_.entry_share);
}

// ---- a stroke far from every note due ----

namespace {

// Whether every pitch marked lies more than `reach` semitones from every pitch of `e`;
// false when `e` has no pitch to measure by.
bool far_from(const std::vector<bool>& marks, const Event* e, double reach) {
    const State* state = e ? e->state() : nullptr;
    if (!state) return false;
    // Read in place: a stroke's frame runs on the audio thread, which takes no heap.
    bool measured = false;
    const std::vector<float>& grid = MidiObservation::grid();
    for (float raw : state->pitch_class.pitches) {
        if (!(raw > 0)) continue;
        measured = true;
        const double p = raw > 127 ? raw / 100.0 : raw;
        for (std::size_t k = 0; k < marks.size() && k < grid.size(); ++k)
            if (marks[k] && std::fabs(grid[k] - p) <= reach + 0.25) return false;
    }
    return measured;
}

} // namespace

bool StrayStroke::far_from_due() const {
    if (!s_.hold) return false;
    const auto [pos, next] = plain_pair_at_stroke(a_);
    if (!pos) return false;
    const MidiObservation* m = a_.midi();
    // Only with the follower where the musician is: the position found at its own stroke,
    // and this one inside the position's interval, as an extra note is struck. After
    // notes left out the follower is behind, and a stroke long after the position's is
    // the musician further on, whatever its pitch.
    const HeldWrongNote& reports = a_.held_wrong_note_;
    const double since = a_.last_date_ - reports.found_date();
    if (!reports.found_at(pos, s_.wrong_found) ||
        since > s_.own_span * a_.host_->event_seconds(pos, -1))
        return false;
    // The beat the musician plays dates the stroke where the tempo followed lags.
    if (s_.beat_span &&
        since > s_.beat_share * (next->beatcum() - pos->beatcum()) * reports.own_beat(pos))
        return false;
    if (s_.on_time && reports.late_at(pos, s_.late_ratio)) return false;
    const std::vector<bool>& struck = m->onset_pitches();
    const double reach = a_.reports_.left_out.wrong_reach;
    if (!far_from(struck, pos, reach) || !far_from(struck, next, reach)) return false;
    // Nor near one of the next notes struck after that one, the notes between left out
    // (rests and ties have no stroke).
    int looked = 0;
    for (const Event* after = a_.score_->event(next->index() + 1);
         after && looked < s_.notes_looked_past; after = a_.score_->event(after->index() + 1)) {
        if (after->isSilence() || tied_over(after)) continue;
        if (!far_from(struck, after, reach)) return false;
        ++looked;
    }
    return true;
}

void StrayStroke::stroke() {
    holding_ = far_from_due();
}

bool StrayStroke::holding() const {
    return holding_ && !(s_.silence_ends && a_.silence_.overdue());
}

double StrayStroke::entry_share(const Event* next) const {
    return share_at_stroke(a_, holding_, next, s_.entry_share);
}

// ---- the decoding drawn ahead by a held wrong note ----

void HeldWrongNote::judge(bool ahead, const Event* pos, const Event* E) {
    drifted_ = ahead && stroke_times_position(pos, E);
    drifted_to_ = E ? E->index() : -1;
}

const Event* HeldWrongNote::drift_return() const {
    const MidiObservation* m = a_.midi();
    if (!s_.from_position || !drifted_ || !m || !m->onset() || !a_.host_ || !a_.score_)
        return nullptr;
    const Event* pos = a_.host_->position();
    const Event* next = pos ? a_.score_->event(pos->index() + 1) : nullptr;
    if (!next || next->isSilence() || tied_over(next) || !next->state()) return nullptr;
    // A stroke that sounds the note after the one the mass was drawn to is read as well
    // from there: the musician may have gone on (a note left out before it).
    const Event* beyond = a_.score_->event(drifted_to_ + 1);
    if (beyond && pitches_sound(m->onset_pitches(), beyond)) return nullptr;
    return next;
}

bool HeldWrongNote::dates_after(const Event* pos, const Event* next, const Event* after) const {
    return dated_share(pos, next, after) > 0.5;
}

double HeldWrongNote::dated_share(const Event* pos, const Event* next, const Event* after) const {
    const StrokeReport& own = reports_[0];
    const StrokeReport& before = reports_[1];
    const double nothing = std::nan("");
    if (!pos || !next || !after || own.event != pos || !own.sounded || !before.event ||
        !before.sounded || !a_.host_)
        return nothing;
    const double beats = pos->beatcum() - before.event->beatcum();
    const double beat = (own.date - before.date) / beats;
    const double took = a_.onset_date_ - own.date;
    const double to_next = next->beatcum() - pos->beatcum();
    const double to_after = after->beatcum() - pos->beatcum();
    if (!(beats > 0) || !(beat > 0) || !(took > 0) || !(to_next > 0) || !(to_after > to_next))
        return nothing;
    // A beat far from the tempo followed was measured over a misreading, or a rubato too
    // wide for one span to tell: it dates nothing.
    const double written = a_.host_->event_seconds(before.event, beats) / beats;
    if (!(written > 0) || std::fabs(std::log(beat / written)) > std::log(s_.beat_tolerance))
        return nothing;
    if ((to_after - to_next) * beat < s_.min_dated_gap) return nothing;
    // Rubato stretches durations by ratios: the stroke is placed between the two onsets on
    // a scale of ratios.
    return std::log(took / (beat * to_next)) / std::log(to_after / to_next);
}

bool HeldWrongNote::found_at(const Event* pos, bool played_wrong) const {
    return pos && reports_[0].event == pos &&
           (reports_[0].sounded || (played_wrong && reports_[0].near));
}

double HeldWrongNote::own_beat(const Event* pos) const {
    const StrokeReport& own = reports_[0];
    const StrokeReport& before = reports_[1];
    const double nothing = std::nan("");
    if (!pos || own.event != pos || !own.sounded || !before.event || !before.sounded || !a_.host_)
        return nothing;
    const double beats = pos->beatcum() - before.event->beatcum();
    const double beat = (own.date - before.date) / beats;
    const double written = beats > 0 ? a_.host_->event_seconds(before.event, beats) / beats : 0;
    // Beyond that ratio a misreading lay between the two reports.
    if (!(beat > 0) || !(written > 0) ||
        std::fabs(std::log(beat / written)) > std::log(s_.beat_tolerance))
        return nothing;
    return beat;
}

bool HeldWrongNote::on_beat(const Event* pos, bool steady) const {
    const StrokeReport& own = reports_[0];
    const StrokeReport& before = reports_[1];
    if (!pos || own.event != pos || !own.sounded || !before.event || !before.sounded || !a_.host_)
        return false;
    const double beats = pos->beatcum() - before.event->beatcum();
    const double beat = (own.date - before.date) / beats;
    const double written = beats > 0 ? a_.host_->event_seconds(before.event, beats) / beats : 0;
    return beat > 0 && written > 0 &&
           (std::fabs(std::log(beat / written)) <= std::log(s_.beat_tolerance) ||
            (steady && steady_beat(beat)));
}

bool HeldWrongNote::late_at(const Event* pos, double ratio) const {
    const StrokeReport& own = reports_[0];
    const StrokeReport& before = reports_[1];
    // A wrong note's stroke still dates its event within a chord's spread: only a
    // misreading moves a report by a note, and that is what is looked for.
    if (!pos || own.event != pos || !before.event || !a_.host_) return false;
    const double beats = pos->beatcum() - before.event->beatcum();
    if (!(beats > 0)) return false;
    const double written = a_.host_->event_seconds(before.event, beats);
    const double span = own.date - before.date;
    // A tempo changed at once, or a slowing bar, leaves the tempo followed behind the
    // musician for a while: a beat the spans before agree with is played, not misread.
    return written > 0 && span > ratio * written && !steady_beat(span / beats);
}

void HeldWrongNote::remember_report(const Event* E) {
    std::copy_backward(std::begin(reports_), std::end(reports_) - 1, std::end(reports_));
    reports_[0] = {E, a_.onset_date_};
    if (const MidiObservation* m = a_.midi()) judge_stroke(m->onset_pitches());
}

void HeldWrongNote::complete_report() {
    const MidiObservation* m = a_.midi();
    const StrokeReport& own = reports_[0];
    if (m && own.event && own.date == a_.onset_date_ && a_.frames_since_onset_ <= m->chord_frames)
        judge_stroke(m->onset_pitches());
}

void HeldWrongNote::judge_stroke(const std::vector<bool>& struck) {
    StrokeReport& own = reports_[0];
    own.sounded = pitches_sound(struck, own.event);
    own.near =
        own.sounded || may_be_played_wrong(struck, own.event, a_.reports_.left_out.wrong_reach);
}

bool HeldWrongNote::steady_beat(double beat) const {
    if (!s_.steady_beat) return false;
    // The beats of the two spans between reports before the one measured.
    for (size_t k = 2; k + 1 < std::size(reports_); ++k) {
        const StrokeReport& later = reports_[k];
        const StrokeReport& earlier = reports_[k + 1];
        if (!later.event || !earlier.event) return false;
        const double beats = later.event->beatcum() - earlier.event->beatcum();
        const double span = later.date - earlier.date;
        if (!(beats > 0) || !(span > 0) ||
            std::fabs(std::log(span / beats / beat)) > std::log(s_.steady_beat_ratio))
            return false;
    }
    return true;
}

bool HeldWrongNote::stroke_times_position(const Event* pos, const Event* ahead) const {
    const StrokeReport& own = reports_[0];
    const StrokeReport& before = reports_[1];
    const StrokeReport& first = reports_[2];
    if (!pos || !ahead || own.event != pos || own.date != a_.onset_date_ || !before.event ||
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
    const double written = a_.host_ ? a_.host_->event_seconds(first.event, beats) / beats : 0;
    if (!(written > 0) ||
        (std::fabs(std::log(beat / written)) > std::log(s_.beat_tolerance) && !steady_beat(beat)))
        return false;
    // Notes shorter than a report's tolerance (a fast trill's) date no stroke apart.
    if ((to_ahead - to_pos) * beat < s_.min_dated_gap) return false;
    return std::fabs(std::log(took / (beat * to_pos))) <
           std::fabs(std::log(took / (beat * to_ahead)));
}

bool HeldWrongNote::explains(const Event* pos, const Event* ahead) const {
    const MidiObservation* m = a_.midi();
    if (!s_.refuse_explained_skips || !m) return false;
    // A report whose stroke did not sound its event may be a misreading (notes left out,
    // the stroke read as the note due): a beat measured over it dates nothing. With the
    // follower behind, the stroke of the note the musician had reached, read as the
    // position, timed as the position's, and the correction that followed was refused.
    if (!reports_[1].sounded || !reports_[2].sounded) return false;
    // The held notes sound `ahead` and not the position: they are either the position
    // played wrong or `ahead` played after the notes between were left out; only the
    // stroke's date tells which.
    const std::vector<bool>& held = m->onset_pitches();
    return pitches_sound(held, ahead) && !pitches_sound(held, pos) &&
           stroke_times_position(pos, ahead);
}

void HeldWrongNote::forget() {
    drifted_ = false;
    drifted_to_ = -1;
    for (StrokeReport& r : reports_)
        r = {};
}

// ---- the mass behind the position ----

bool MassBehind::armed() const {
    const MidiObservation* m = a_.midi();
    return s_.return_at_stroke && m && m->onset() && a_.host_ && a_.score_ &&
           a_.host_->forward_only();
}

const Event* MassBehind::entered(double behind, double ahead) const {
    const MidiObservation* m = a_.midi();
    if (!armed() || !(behind > ahead)) return nullptr;
    const Event* pos = a_.host_->position();
    const Event* next = pos ? a_.score_->event(pos->index() + 1) : nullptr;
    if (!next || next->isSilence() || tied_over(next) || !next->state()) return nullptr;
    // Only a stroke of the note after the position: the position played again, or a
    // stroke of nothing near, leaves the mass where the decoding holds it.
    if (!pitches_sound(m->onset_pitches(), next)) return nullptr;
    return next;
}

// ---- repeated notes and the events a report passes over ----

void RepeatedNotes::remember_stroke(double date) {
    const MidiObservation* m = a_.midi();
    if (!m || !s_.report_passed_strokes) return;
    if (m->onset()) {
        strokes_.push_back({date, m->onset_pitches(), false});
        if (strokes_.size() > s_.max_strokes) strokes_.pop_front();
    } else if (!strokes_.empty() && a_.frames_since_onset_ <= m->chord_frames) {
        // A chord's late notes complete its onset.
        strokes_.back().pitches = m->onset_pitches();
    }
}

void RepeatedNotes::remember_twins(const Event* E) {
    passed_.clear();
    const MidiObservation* m = a_.midi();
    if (!m || !E || !E->state() || !a_.score_ || !a_.chain_) return;
    const std::vector<State*>& window = a_.chain_->window();
    // The notes that sound, as each state's pitches match them: the stroke's weights
    // would favour whichever state was not struck.
    const double own = m->MIDI_likelihood(E->state()->pitch_class, m->notes());
    for (int j = E->index() + 1; passed_.size() < s_.max_twins; ++j) {
        const Event* n = a_.score_->event(j);
        if (!n) break;
        // A rest between a note and its repetition changes nothing of what was struck, nor
        // does a tie: a note left out with its tie leaves its repetition after the tie
        // to be taken for it as well.
        if (n->isSilence() || (s_.tie_twins && tied_over(n))) continue;
        const State* s = n->state();
        if (!s || (n->type() != 0 && n->type() != 1) || tied_over(n)) break;
        if (std::find(window.begin(), window.end(), s) == window.end()) break;
        const double match = m->MIDI_likelihood(s->pitch_class, m->notes());
        if (match < own || match < s_.min_twin_match) break;
        passed_.push_back(n);
    }
}

void RepeatedNotes::remember_passed(const Event* E) {
    const auto at =
        std::lower_bound(passed_.begin(), passed_.end(), E,
                         [](const Event* a, const Event* b) { return a->index() < b->index(); });
    if (at == passed_.end() || *at != E) passed_.insert(at, E);
}

bool RepeatedNotes::passed(const Event* e) const {
    return std::find(passed_.begin(), passed_.end(), e) != passed_.end();
}

void RepeatedNotes::reported(const Event* E, long frames_since_onset) {
    twin_frames_ = frames_since_onset <= s_.chord_settle_frames ? s_.chord_settle_frames : 0;
    if (twin_frames_ > 0)
        remember_twins(E);
    else
        passed_.clear();
}

void RepeatedNotes::rejudge(const Event* pos) {
    if (twin_frames_ <= 0) return;
    --twin_frames_;
    remember_twins(pos);
}

const std::vector<bool>* RepeatedNotes::last_stroke() const {
    return strokes_.empty() ? nullptr : &strokes_.back().pitches;
}

double RepeatedNotes::last_stroke_date() const {
    return strokes_.empty() ? 0 : strokes_.back().date;
}

void RepeatedNotes::report_passed(const Event* from, const Event* to) {
    ListeningHost* host = a_.host_;
    const Score* score = a_.score_;
    if (!from || !to || !host || !score) return;
    // The stroke reported for `to`, when it sounds it: the musician was there, and the
    // strokes before it since the last such one belong to the events passed over.
    const ReportSettings& gate = a_.reports_;
    Stroke* own = s_.report_passed_strokes && !strokes_.empty() && !strokes_.back().used &&
                          a_.frames_since_onset_ <= gate.settle_frames + gate.confirm_frames &&
                          pitches_sound(strokes_.back().pitches, to)
                      ? &strokes_.back()
                      : nullptr;
    // The last stroke found at its event: strokes are taken for the events after it in
    // order, each no sooner than its written time from there allows.
    const Stroke* found = !strokes_.empty() && strokes_.front().event ? &strokes_.front() : nullptr;
    size_t next = 1;
    for (int j = from->index() + 1; j < to->index(); ++j) {
        const Event* e = score->event(j);
        if (!e || e->isSilence() || tied_over(e)) continue;
        // The events passed over that the last stroke sounded as well as the event it was
        // reported for: the chain cannot reach `to` without passing them, and the stroke
        // may have been theirs (a note left out before its own repetition).
        const bool twin = s_.report_passed_twins && passed(e);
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
                host->event_seconds(found->event, e->beatcum() - found->event->beatcum());
            if (s.date - found->date < s_.passed_stroke_share * written) continue;
            s.used = true;
            s.event = e;
            found = &s;
            next = k + 1;
            a_.last_report_date_ = std::max(a_.last_report_date_, s.date);
            host->recognise(e, a_.last_report_date_);
            reported = true;
            break;
        }
        if (reported) continue;
        // Its pitches were struck since, but the stroke went to another event with them
        // (repeated notes): reported late rather than never.
        const bool struck = s_.report_passed_strokes &&
                            std::any_of(strokes_.begin(), strokes_.end(), [&](const Stroke& s) {
                                return pitches_sound(s.pitches, e);
                            });
        if (twin || struck) {
            host->recognise(e, 0);
            a_.last_report_date_ = a_.last_date_;
        }
    }
    if (own) {
        own->used = true;
        own->event = to;
        while (&strokes_.front() != own)
            strokes_.pop_front();
    }
}

void RepeatedNotes::forget() {
    strokes_.clear();
    passed_.clear();
    twin_frames_ = 0;
}

// ---- silences and written rests ----

bool SilenceRule::long_enough() const {
    return s_.infer_in_silence && (quiet_frames_ > s_.quiet_frames || overdue());
}

bool SilenceRule::overdue() const {
    if (!s_.silence_due || quiet_frames_ <= s_.due_quiet_frames || !a_.host_ || !a_.score_)
        return false;
    const Event* pos = a_.host_->position();
    if (!pos) return false;
    const double written = a_.FrameDurationFloat(pos, -1);
    // A musician slower than the tempo followed releases a legato note past its written
    // length: the gap before the next stroke, about a tenth of the note, is no note left
    // out. Resumed in it, the mass ran on past the next note, read as a later event.
    if (static_cast<double>(quiet_frames_) <= s_.release_share * written) return false;
    // Measured from the position's stroke, or its report when it began without one (a
    // tie): a note left out leaves its silence where the next note was due, at any tempo,
    // while a staccato note or a breath leaves it inside the note's written length, where
    // the model must wait for the next stroke. Resuming the sooner moves the mass through
    // the note left out in about its own time (later, the next stroke was read as it).
    const long since = std::min(a_.frames_since_onset_, a_.frames_since_report_);
    return static_cast<double>(since) > written;
}

// ---- a note held past its written length ----

void HeldLongNote::count(bool sounding) {
    // From the position's report on: an extra note struck inside the held one does not
    // end it.
    if (a_.frames_since_report_ <= 1) held_ = 0;
    if (sounding) ++held_;
}

const Event* HeldLongNote::left() const {
    const MidiObservation* m = a_.midi();
    if (!s_.leave_at_stroke || !m || !m->onset() || !a_.host_ || !a_.score_) return nullptr;
    const Event* pos = a_.host_->position();
    const Event* next = pos ? a_.score_->event(pos->index() + 1) : nullptr;
    if (!pos || !next || pos->isSilence() || tied_over(pos) || next->isSilence() ||
        tied_over(next) || !next->state())
        return nullptr;
    const double written = a_.FrameDurationFloat(pos, -1);
    // Only a stroke of the note after: struck again, the position is left to its own rule,
    // and an extra note, or a wrong one, would carry the mass on with nothing to hold it.
    const std::vector<bool>& struck = m->onset_pitches();
    if (!(written > 0) || static_cast<double>(held_) <= s_.stale_ratio * written ||
        pitches_sound(struck, pos) || !pitches_sound(struck, next))
        return nullptr;
    // A note held on is the position's own only when its stroke came at the musician's
    // beat: a longer note read as a short one left out before it, its stroke late for it,
    // also sounds past twice that one's length, and the mass then belongs further on.
    return a_.held_wrong_note_.on_beat(pos, s_.slowing_beat) ? next : nullptr;
}

const Event* HeldLongNote::released_past() const {
    const MidiObservation* m = a_.midi();
    if (!s_.keep_released || !m || !m->onset() || !a_.host_ || !a_.score_) return nullptr;
    const Event* pos = a_.host_->position();
    const Event* next = pos ? a_.score_->event(pos->index() + 1) : nullptr;
    const Event* after = next ? a_.score_->event(next->index() + 1) : nullptr;
    const auto struck = [](const Event* e) {
        return e && !e->isSilence() && !tied_over(e) && e->state();
    };
    if (!struck(pos) || !struck(next) || !struck(after)) return nullptr;
    const double written = a_.FrameDurationFloat(pos, -1);
    const std::vector<bool>& pitches = m->onset_pitches();
    // The note after next sounded: that note's own stroke, the one between left out.
    if (!(written > 0) || static_cast<double>(held_) <= s_.release_ratio * written ||
        pitches_sound(pitches, pos) || !pitches_sound(pitches, next) ||
        pitches_sound(pitches, after))
        return nullptr;
    return after;
}

bool SilenceRule::written() const {
    if (!a_.chain_ || !a_.score_) return false;
    // The decoded event or the position: a frame decoded off the position in silence is
    // undone and leaves no best state, and a wrong note before a rest is heard, once
    // released, as an earlier event; either kept the follower off the rest until the
    // next stroke.
    const State* best = a_.chain_->best_state();
    const Event* candidates[] = {best ? best->event() : nullptr, a_.host_ && s_.rest_after_position
                                                                     ? a_.host_->position()
                                                                     : nullptr};
    for (const Event* e : candidates) {
        if (!e) continue;
        if (e->isSilence()) return true;
        const Event* next = a_.score_->event(e->index() + 1);
        if (next && next->isSilence()) return true;
    }
    return false;
}

// ---- the last note ----

void LastNote::report_if_overdue() {
    const std::vector<bool>* stroke = a_.repeated_.last_stroke();
    if (!s_.report_overdue || !a_.reports_.repeated.report_passed_strokes || !stroke || !a_.host_ ||
        !a_.score_ || !a_.chain_)
        return;
    const Event* pos = a_.host_->position();
    if (!pos) return;
    // The last note and the one before it; a stroke read as the one before (a note left
    // out, or played wrong) that sounds the last is the last, and no later stroke will
    // pass it.
    const Event* last = nullptr;
    for (int j = pos->index() + 1; const Event* e = a_.score_->event(j); ++j) {
        if (e->isSilence() || tied_over(e)) continue;
        if (last) return;
        last = e;
    }
    if (!last || !pitches_sound(*stroke, last)) return;
    // The stroke was read as the position's note, or as the note before the rests the
    // position stands on: the last note's own stroke is due the written length from
    // there, rests included, not the position's length from the stroke.
    const Event* read = pos;
    while ((read->isSilence() || tied_over(read)) && read->index() > 0) {
        const Event* before = a_.score_->event(read->index() - 1);
        if (!before) break;
        read = before;
    }
    const double waited = a_.last_date_ - a_.repeated_.last_stroke_date();
    if (waited <=
        s_.overdue_share * a_.host_->event_seconds(read, last->beatcum() - read->beatcum()))
        return;
    // Reported late rather than never: by now its own stroke would have come.
    a_.chain_->updatePosition(last);
}

// ---- the audio road ----

bool AudioReportRules::heard_in_silence(const State* best) const {
    // A piano note tied over decays towards what the silence measure calls silence while
    // it is held: undone, its tie was never decoded, and the note after it, struck while
    // the mass still lay on the note before the tie, was reached a frame after its stroke
    // had weighed entering it (reported 200 to 650 ms late).
    const Event* e = best ? best->event() : nullptr;
    const Event* pos = a_.host_ ? a_.host_->position() : nullptr;
    return s_.tie_not_silent && a_.audio() && e && pos && tied_over(e) &&
           e->index() == pos->index() + 1;
}

bool AudioReportRules::short_note(const Event* e) const {
    const double window = static_cast<double>(a_.window_ / a_.sample_rate_);
    return e && !e->isSilence() && !tied_over(e) && a_.host_ &&
           a_.host_->event_seconds(e, -1) < window;
}

bool AudioReportRules::overdue(const Event* e) const {
    if (!s_.overdue_short_notes || !a_.audio() || heard_event_ < 0 || !e || !a_.score_)
        return false;
    const Event* pos = a_.host_ ? a_.host_->position() : nullptr;
    const Event* heard = a_.score_->event(heard_event_);
    if (!pos || !heard || e->index() <= pos->index() || heard->index() > pos->index() ||
        !short_note(e))
        return false;
    // Counted to the note's middle, not its end: a stroke is heard within a frame or two,
    // so by then the note's own would have been; waiting for its end kept the position a
    // note behind until the next stroke heard.
    const double written = e->beatcum() + s_.overdue_share * e->beat_duration() - heard->beatcum();
    return a_.last_date_ - heard_date_ > a_.host_->event_seconds(heard, written);
}

void AudioReportRules::report_passed(const Event* from, const Event* to) {
    const double previous = last_report_;
    last_report_ = a_.last_date_;
    // Counted between forward reports: a report of the position's own sub-event is no
    // report of what the strokes were for.
    const long strokes = strokes_before_ + strokes_since_;
    if (from && to && to->index() > from->index()) {
        strokes_before_ = strokes_since_;
        strokes_since_ = 0;
    }
    // Reports the decoding made without a stroke drift on the duration model, often late:
    // the written time is measured from the last one a stroke was heard for.
    if (a_.onset_since_report_ && to) {
        heard_date_ = a_.last_date_;
        heard_event_ = to->index();
    }
    ListeningHost* host = a_.host_;
    if (!a_.audio() || !from || !to || !host || !a_.score_) return;
    const int passed = to->index() - from->index() - 1;
    if (passed < 1) return;
    // Dated back from this frame by the written time to the note reported, at the current
    // tempo, so that the musician's tempo measured between the reports stays what it was;
    // never before the last report, which would turn the time between them negative (a
    // report of an earlier performance is no bound).
    auto report = [&](const Event* e) {
        const double back = a_.last_date_ - host->event_seconds(e, to->beatcum() - e->beatcum());
        host->recognise(e, std::min(a_.last_date_, std::max({back, previous, 1e-9})));
    };
    // Notes shorter than the analysis window sound several to a window: a fast trill's
    // notes, a grace note. When the decoding passes over some of them, they were most
    // likely played and heard together with the note reported.
    bool short_notes = s_.passed_short_notes && passed <= s_.max_short_passed;
    for (int j = from->index() + 1; short_notes && j < to->index(); ++j)
        short_notes = short_note(a_.score_->event(j));
    if (short_notes) {
        for (int j = from->index() + 1; j < to->index(); ++j)
            report(a_.score_->event(j));
        return;
    }
    // One played note passed over at a stroke (rests and ties aside): with the note before
    // it left out, its own stroke was read as that note (the same pitch, or near enough)
    // and the next stroke passes it; it was played, and was never reported. Reported late
    // rather than never, as the repetitions of a note left out are on the MIDI road. Two
    // notes or more passed over are a skip, unless strokes were heard for them.
    const int played = a_.played_between(from, to);
    const bool single = s_.passed_single_note && a_.onset_since_report_ && played == 1;
    // Notes passed over as many as the strokes heard since the report before the last: the
    // follower fell behind (a note left out read as the one after it, a wrong note) and
    // caught up at once; each was played, and was never reported. A passage the musician
    // skipped leaves no strokes, and nothing is reported for it.
    const bool heard =
        s_.passed_heard_notes && played >= 1 && played <= s_.max_heard_passed && strokes >= played;
    // Onto a note being played, past notes written before it: the follower was behind, and
    // the notes between were played, or left out, before the one struck now. Some sound was
    // heard for them; a passage skipped in silence is no catch-up.
    const bool onto_note = s_.passed_onto_note && !to->isSilence() && !tied_over(to) &&
                           played >= 1 && played <= s_.max_onto_note_passed && strokes >= 1;
    if (!single && !heard && !onto_note) return;
    for (int j = from->index() + 1; j < to->index(); ++j)
        if (const Event* e = a_.score_->event(j); e && !e->isSilence() && !tied_over(e)) {
            // Reported at once, as the MIDI road reports the events passed over whose
            // strokes it cannot date: dated back by the written time, a run of them moved
            // the tempo measured between reports as much, and fewer of the notes after
            // came on time when errors came together.
            if (single)
                report(e);
            else
                host->recognise(e, 0);
        }
}

const Event* AudioReportRules::left_out_next(const State* best, const Event* pos) {
    const Event* next = a_.score_ && pos ? a_.score_->event(pos->index() + 1) : nullptr;
    const State* here = pos ? pos->state() : nullptr;
    if (!s_.left_out_moves || !a_.audio() || !best || best->event() != pos || !here || !next ||
        !next->state() || next->isSilence() || tied_over(next) ||
        (next->type() != 0 && next->type() != 1) || a_.frames_since_onset_ > s_.left_out_reach) {
        left_out_frames_ = 0;
        return nullptr;
    }
    // The stroke that moved the position sounds the next note, not the position's: the
    // position's note was left out. Its stroke's weight on entering was spent moving the
    // mass onto the note left out, so the next one would be reached only when its
    // evidence alone outweighed that (300 ms and more).
    if (next->state()->get_obs() > s_.left_out_ratio * here->get_obs())
        ++left_out_frames_;
    else
        left_out_frames_ = 0;
    if (left_out_frames_ < s_.left_out_confirm) return nullptr;
    left_out_frames_ = 0;
    return next;
}
