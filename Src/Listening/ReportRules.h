// The report rules of one aligner: each decides one kind of report beside the decoding's
// own, with its settings (ReportSettings.h) and the state it keeps between frames. They
// read the aligner's frame (its strokes, its dates, its position) and run under its
// environment lock, as the aligner does.
#pragma once

#include "Listening/ReportSettings.h"

#include <deque>
#include <vector>

class CorvAlign;
class Event;
class State;

// Whether the pitches marked sound `e`: half of the pitches of the one with more, at
// least.
bool pitches_sound(const std::vector<bool>& marks, const Event* e);
// Whether the pitches marked may be `e` played wrong: all of them are `e`'s but one at
// most, and that one lies within `reach` semitones of a pitch of `e`.
bool may_be_played_wrong(const std::vector<bool>& marks, const Event* e, double reach);

// Notes left out on the MIDI road: a stroke that comes well after the note due is taken
// for the note after it, and a note left out before a rest is passed in the silence.
class LeftOutNotes {
public:
    LeftOutNotes(CorvAlign& aligner, const LeftOutSettings& settings) : a_(aligner), s_(settings) {}
    // The share of the mass handed to `next`, the note after the position, that passes
    // over it onto the note after it at this frame's stroke: `skip_share` when the two
    // differ in pitch and the stroke comes, since the last one, later than the
    // position's written length with `late_share` of next's and with `tempo_margin` of
    // its own; 0 otherwise.
    double skip_share(const Event* next);
    // Whether the move from `pos` to `E` passes over the note such a stroke passed over.
    bool late_skip(const Event* pos, const Event* E) const;
    // Reports that note on the way when the move from `pos` to `E` passes over it.
    void report(const Event* pos, const Event* E);
    // Whether `best`, decoded in a silence, is the note after the position, overdue and
    // followed by a rest: a note left out, through which the mass must reach the rest.
    bool before_rest(const State* best) const;
    // The least weight of entering a state in this frame (0: the road's own): a note left
    // out is entered without a stroke in a silence that outlasts the position.
    double entry_floor() const;
    // A new stroke: the one before passed nothing over.
    void stroke() { skipped_ = -1; }
    void forget() { skipped_ = -1; }

private:
    // Whether a stroke of the note after next that repeats the note due is dated past
    // it: `followed` is how far past the position's length the tempo followed puts the
    // stroke, in lengths of the note due, `beat` where the musician's beat puts it
    // (`HeldWrongNote::dated_share`, NaN when it dates nothing).
    bool repetition_dated(double followed, double beat) const;

    CorvAlign& a_;
    const LeftOutSettings& s_;
    // The note a late stroke passed over (its index), -1: none.
    int skipped_ = -1;
};

// The decoding drawn ahead by a held wrong note: a move without a stroke, judged against
// the musician's beat over the reports that followed strokes.
class HeldWrongNote {
public:
    HeldWrongNote(CorvAlign& aligner, const HeldWrongNoteSettings& settings)
        : a_(aligner), s_(settings) {}
    // Between strokes, the decoding at `E` off the position `pos`: whether it was drawn
    // there (`ahead`: it explains the input better) while the last stroke timed the
    // position.
    void judge(bool ahead, const Event* pos, const Event* E);
    bool drifted() const { return drifted_; }
    void settled() { drifted_ = false; }
    // The frames a move past a played note is held, `plain` unless drifted.
    long confirm_frames(long plain) const { return drifted_ ? s_.confirm_frames : plain; }
    // The note after the position that this frame's stroke enters so, or null: none, or
    // the stroke sounds the note after the one the mass was drawn to, which reads it as
    // well from there.
    const Event* drift_return() const;
    // Whether the held notes are the position played wrong with `ahead`'s pitches, not
    // `ahead` played with the notes between left out.
    bool explains(const Event* pos, const Event* ahead) const;
    // Whether this frame's stroke comes nearer `after`'s written onset than `next`'s, at
    // the beat measured between the position's report and the one before, both found at
    // strokes that sounded their events; false when that beat dates nothing.
    bool dates_after(const Event* pos, const Event* next, const Event* after) const;
    // Where this frame's stroke lies, at that beat, between `next`'s written onset (0) and
    // `after`'s (1), on a scale of ratios; NaN when that beat dates nothing.
    double dated_share(const Event* pos, const Event* next, const Event* after) const;
    // Whether `pos` was reported at its own stroke at the musician's beat: the last report
    // that followed a stroke is `pos`'s, and that stroke and the one reported before it,
    // both sounding their events, lie as far apart as the tempo followed puts the two
    // events, within `beat_tolerance`. A note left out read as the one after it puts the
    // stroke a note late.
    // With `steady`, a beat beyond that ratio also counts when the spans before agree
    // with it (`steady_beat`): a slowing bar.
    bool on_beat(const Event* pos, bool steady = false) const;
    // Whether `pos` was reported at a stroke more than `ratio` times later after the one
    // reported before it than the tempo followed puts the two events: the follower is
    // likely behind, a note left out read as the one after it. Not when the beats of the
    // two spans of reports before agree with that span's (`steady_beat`).
    bool late_at(const Event* pos, double ratio) const;
    // Whether `pos` was reported at its own stroke: the last report that followed a
    // stroke is `pos`'s, and that stroke sounds it, or with `played_wrong` may be it
    // played wrong.
    bool found_at(const Event* pos, bool played_wrong = false) const;
    // The musician's beat (seconds a beat) between `pos`'s report and the one before,
    // both found at strokes that sounded their events, when within `beat_tolerance` of
    // the tempo followed; NaN otherwise.
    double own_beat(const Event* pos) const;
    // The date of the stroke the last report that followed a stroke was made for.
    double found_date() const { return reports_[0].date; }
    // A forward report that followed a stroke.
    void remember_report(const Event* E);
    // A chord's late notes complete the stroke the last report was made for.
    void complete_report();
    void forget();

private:
    // Whether the stroke the position was reported for, the last one, came nearer the
    // position's written onset than `ahead`'s, at the beat measured between the two
    // reports before it.
    bool stroke_times_position(const Event* pos, const Event* ahead) const;
    // Whether the beats measured over the two spans between the reports before the ones
    // `beat` was measured over agree with it.
    bool steady_beat(double beat) const;

    CorvAlign& a_;
    const HeldWrongNoteSettings& s_;
    // The decoding went ahead of the position without a stroke, drawn by the held notes,
    // while their stroke's date reads it as the position's; no report since.
    bool drifted_ = false;
    // The event it went to (its index).
    int drifted_to_ = -1;
    // The last five reports that followed a stroke, newest first: the event and the
    // stroke's date.
    struct StrokeReport {
        const Event* event = nullptr;
        double date = 0;
        // The stroke sounds the event (half its pitches or more, as `pitches_sound`
        // counts): its date is the event's own, not a wrong note's or a skip's.
        bool sounded = false;
        // Or it may be the event played wrong (`may_be_played_wrong`, within
        // `LeftOutSettings::wrong_reach`): its date is still the event's.
        bool near = false;
    };
    // Sets what the stroke of the newest report sounds as.
    void judge_stroke(const std::vector<bool>& struck);
    StrokeReport reports_[5];
};

// The mass the decoding holds behind the position, which the follower never goes back to:
// at a stroke that sounds the note after the position, it is let in there.
class MassBehind {
public:
    MassBehind(CorvAlign& aligner, const BehindSettings& settings) : a_(aligner), s_(settings) {}
    // Whether this frame may let the mass behind the position in: a stroke on the MIDI
    // road, the follower never going back. Cheap, so that the masses are summed only then.
    bool armed() const;
    // The note after the position that this frame's stroke enters with the mass behind
    // the position, given the mass held behind it and from it on; null: none.
    const Event* entered(double behind, double ahead) const;

private:
    CorvAlign& a_;
    const BehindSettings& s_;
};

// The position struck again: a stroke that sounds it and not the note after it is its own,
// the follower having gone a note ahead, and does not move the position on.
class RestruckPosition {
public:
    RestruckPosition(CorvAlign& aligner, const RestruckSettings& settings)
        : a_(aligner), s_(settings) {}
    // Whether this frame's stroke sounds the position, and neither sounds the note after
    // it or one of the few notes struck after that nor may be the note after it, or the
    // next one struck, played wrong.
    bool struck_again() const;
    // The share of the mass handed to `next`, the note after the position, that enters it
    // at this frame's stroke: `entry_share` when the stroke is the position's struck
    // again, 1 otherwise.
    double entry_share(const Event* next) const;
    // A new stroke: whether it is the position struck again, kept until the next one.
    void stroke();
    // Whether the last stroke was the position struck again: the decoding may have gone
    // on to the note after it on the duration model alone, and no move on is reported
    // before the next stroke.
    bool holding() const { return holding_; }
    void forget() { holding_ = false; }

private:
    CorvAlign& a_;
    const RestruckSettings& s_;
    bool holding_ = false;
};

// A stroke far from every note due: an extra note, which does not move the position on.
class StrayStroke {
public:
    StrayStroke(CorvAlign& aligner, const StraySettings& settings) : a_(aligner), s_(settings) {}
    // Whether this frame's stroke lies far from every pitch of the position, of the note
    // after it and of the few notes struck after that.
    bool far_from_due() const;
    // The share of the mass handed to `next`, the note after the position, that enters it
    // at this frame's stroke: `entry_share` when the stroke is stray, 1 otherwise.
    double entry_share(const Event* next) const;
    // A new stroke: whether it is stray, kept until the next one.
    void stroke();
    // Whether the last stroke was stray: no move on is reported before the next stroke,
    // nor once the silence after it is overdue.
    bool holding() const;
    void forget() { holding_ = false; }

private:
    CorvAlign& a_;
    const StraySettings& s_;
    bool holding_ = false;
};

// Repeated notes and the events a report passes over: the repetitions of the note
// reported, which the stroke may have been for, and the strokes since the last one found
// at its event, which date the events passed over.
class RepeatedNotes {
public:
    RepeatedNotes(CorvAlign& aligner, const RepeatedNoteSettings& settings)
        : a_(aligner), s_(settings) {}
    // Keeps the strokes of the frame just observed.
    void remember_stroke(double date);
    // Keeps the events after E whose pitches match the sounding notes at least as well
    // as E's (rests passed over).
    void remember_twins(const Event* E);
    // Adds E to the events reported on the way, in score order.
    void remember_passed(const Event* E);
    // Reports the events between `from` and `to` that a report of `to` passes over: at
    // the date of a stroke that sounded them, the repetitions of the last report and the
    // events decoded without a stroke now.
    void report_passed(const Event* from, const Event* to);
    // The frames of a report: the twins of a report that follows a stroke are judged
    // again while a chord's late notes may still come.
    void reported(const Event* E, long frames_since_onset);
    // A frame without a report: the twins of the last one judged again, if still due.
    void rejudge(const Event* pos);
    bool passed(const Event* e) const;
    void clear_passed() { passed_.clear(); }
    // The last stroke's pitches, or null without one.
    const std::vector<bool>* last_stroke() const;
    double last_stroke_date() const;
    void forget();

private:
    CorvAlign& a_;
    const RepeatedNoteSettings& s_;
    struct Stroke {
        double date = 0;
        std::vector<bool> pitches;
        // Taken as the stroke of an event that sounds its pitches.
        bool used = false;
        // The event reported for it that it sounds, when it was found there.
        const Event* event = nullptr;
    };
    std::vector<const Event*> passed_;
    // The strokes since the last one taken as its event's, that one first.
    std::deque<Stroke> strokes_;
    // Frames left in which the twins of the last report are judged again.
    long twin_frames_ = 0;
};

// Silences and written rests on the MIDI road: how long nothing has sounded, whether the
// silence outlasts the note due, and whether the score writes it.
class SilenceRule {
public:
    SilenceRule(CorvAlign& aligner, const SilenceSettings& settings) : a_(aligner), s_(settings) {}
    // Counts the frame.
    void count(bool sounding) { quiet_frames_ = sounding ? 0 : quiet_frames_ + 1; }
    // Whether the silence is long enough for inference to resume in it.
    bool long_enough() const;
    // Whether the silence has outlasted the position's expected length since it began.
    bool overdue() const;
    // Whether the silence the input holds is one the score writes: the decoded event or
    // the position is a rest, or a rest follows it.
    bool written() const;

private:
    CorvAlign& a_;
    const SilenceSettings& s_;
    long quiet_frames_ = 0;
};

// A note held well past its written length: at the stroke of the note after it, the mass
// the position holds enters that note, its own duration model having run out.
class HeldLongNote {
public:
    HeldLongNote(CorvAlign& aligner, const HeldLongSettings& settings)
        : a_(aligner), s_(settings) {}
    // The note after the position that this frame's stroke enters with the position's mass,
    // or null: the position, held on far past its written length, does not sound in the
    // stroke, which sounds the note after it.
    const Event* left() const;
    // The note after next whose entry at this frame's stroke is kept down to
    // `released_entry_share`, or null: the position, held past `release_ratio` times its
    // written length, is released, and the stroke sounds the note after it and neither
    // the position nor the note after next. The chain checks where the mass stands.
    const Event* released_past() const;
    // Counts the frame: whether anything sounds.
    void count(bool sounding);
    void forget() { held_ = 0; }

private:
    CorvAlign& a_;
    const HeldLongSettings& s_;
    // Frames in which something sounded since the position was reported.
    long held_ = 0;
};

// The score's last note, reported once its stroke is overdue when the last stroke
// sounded it: no later stroke will pass it.
class LastNote {
public:
    LastNote(CorvAlign& aligner, const LastNoteSettings& settings) : a_(aligner), s_(settings) {}
    void report_if_overdue();

private:
    CorvAlign& a_;
    const LastNoteSettings& s_;
};

// The audio road's own reports: ties heard in what looks like silence, short notes passed
// over or overdue, and a note left out moved past.
class AudioReportRules {
public:
    AudioReportRules(CorvAlign& aligner, const AudioReportSettings& settings)
        : a_(aligner), s_(settings) {}
    // Whether a frame the silence measure calls silent, decoded as `best` off the
    // position, holds what was played all the same, so that it is kept rather than undone.
    bool heard_in_silence(const State* best) const;
    // Reports on the way the notes shorter than the analysis window that a forward report
    // passes over.
    void report_passed(const Event* from, const Event* to);
    // The note after the position when it explains the frames better than the position's
    // note shortly after a stroke; null otherwise.
    const Event* left_out_next(const State* best, const Event* pos);
    // Whether `e`, a short note after the position, is overdue: the middle of its written
    // time, counted at the current tempo from the last report a stroke was heard for, has
    // passed. Its stroke or one before it went unheard, and the decoding then lets the
    // mass through it without one.
    bool overdue(const Event* e) const;
    // A note shorter than the analysis window, neither a rest nor a tie.
    bool short_note(const Event* e) const;
    // The follower placed anew: no report was heard since.
    void placed() {
        heard_event_ = -1;
        strokes_before_ = strokes_since_ = 0;
    }
    // A stroke heard in this frame.
    void stroke() { ++strokes_since_; }

private:
    CorvAlign& a_;
    const AudioReportSettings& s_;
    // The frame date of the last report, which notes passed over are dated after.
    double last_report_ = 0;
    // Frames in a row the note after the position has explained the input better.
    long left_out_frames_ = 0;
    // The date and event (its index) of the last report that followed a stroke (-1: none
    // since the position was set).
    double heard_date_ = 0;
    int heard_event_ = -1;
    // Strokes heard since the last forward report, and between the one before it and the
    // last.
    long strokes_since_ = 0;
    long strokes_before_ = 0;
};
