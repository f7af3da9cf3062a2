// The events of the musician's part: what the follower expects to hear next, where it
// lies in beats, how long it lasts, and what the score attaches to it.
//
// Pitches are midicents (6000 is middle C) as float; a negative pitch is a note tied to
// the previous one, 0 no pitch. Positions and durations are beats; every position lies
// on a grid of 1e-4 beat. Tempo is a beat period in seconds per beat (60 / BPM).
//
// An event owns its attribute list (sub-events share their parent's and own nothing of
// it) and its attached action. A trill or multi-event owns its sub-events, which are not
// in the score's vector.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Tree/Attributes.h"

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

class Action;
class Expression;
class Score;
class State;

// The kind of a tempo change: "bpm", "atempo" or "newtempo".
enum TempoSpec : int32_t { TEMPO_BPM = 0, TEMPO_ATEMPO = 1, TEMPO_NEWTEMPO = 2 };

class Event : public ARoot {
public:
    // The grid of positions, and the tolerance of position comparisons.
    static constexpr double beat_grid = 1e-4;

    ~Event() override;
    Event& operator=(const Event&) = delete;

    using ARoot::show;
    // The event with its actions.
    std::ostream& show(std::ostream& os) const override { return show(os, true); }
    // Pitches as they sound.
    std::ostream& show(std::ostream& os, bool with_actions) const {
        return write(os, with_actions, nullptr);
    }
    // The event and its actions as the score text reads them back: each pitch as written
    // before `transposition`, which the reading adds to it again.
    std::ostream& show_written(std::ostream& os, float transposition) const;

    // Marks the event as the tied prolongation of the previous note.
    virtual void makeContinuation() {}
    // The event is the prolongation that a rest written after a note made of that note;
    // `written` are the rest's attributes, which the score keeps. The listing writes the
    // rest back, with them: the prolongation itself holds none.
    void prolonging_rest(const AttributeList* written) {
        prolonging_rest_ = true;
        rest_attributes_ = written;
    }
    bool prolonging_rest() const { return prolonging_rest_; }

    void beat_duration(double d) { beat_duration_ = d; }
    double beat_duration() const { return beat_duration_; }
    void IOI_beat_duration(double d) { IOI_beat_duration_ = d; }
    double IOI_beat_duration() const { return IOI_beat_duration_; }
    void IOI_phi_score(float phi) { IOI_phi_score_ = phi; }
    float IOI_phi_score() const { return IOI_phi_score_; }
    // Stores the nearest point of the grid.
    virtual void beatcum(double x);
    double beatcum() const { return beatcum_; }
    virtual void notenum(long n) { notenum_ = n; }
    long notenum() const { return notenum_; }
    void obs_inlet(int i) { obs_inlet_ = i; }
    int obs_inlet() const { return obs_inlet_; }
    void cuename(std::string label) { cuename_ = std::move(label); }
    const std::string& cuename() const { return cuename_; }
    // The kind code of the listening state: 0 a positive duration, 1 duration 0 (and
    // event 0), 2 a trill, 4 a multi-event or the prolongation of a trill.
    void ismarkov(int k) { ismarkov_ = k; }
    int ismarkov() const { return ismarkov_; }
    void type(int k) { ismarkov_ = k; }
    int type() const { return ismarkov_; }
    void isHook(bool b) { isHook_ = b; }
    bool isHook() const { return isHook_; }
    void isNosync(bool b) { isNosync_ = b; }
    bool isNosync() const { return isNosync_; }
    void ScoreTempo(float period) { ScoreTempo_ = period; }
    float ScoreTempo() const { return ScoreTempo_; }
    // The tempo as the score wrote it, negative with "@modulate": the period above is
    // single precision, and 60 over it would not give back the written figure. Without
    // a written figure, the one the period gives.
    void ScoreBpm(double bpm) { ScoreBpm_ = bpm; }
    double ScoreBpm() const {
        return ScoreBpm_ != 0 ? ScoreBpm_ : ScoreTempo_ != 0 ? 60.0 / ScoreTempo_ : 0.0;
    }
    void variance(float v) { variance_ = v; }
    float variance() const { return variance_; }
    virtual void index(int i) { index_ = i; }
    int index() const { return index_; }

    void scoretempochange(TempoSpec k) {
        scoretempochange_ = true;
        TempoSpec_ = k;
    }
    // Takes over a pending tempo change: the flag takes `pending`, which is cleared.
    void scoretempochange(bool& pending, TempoSpec k) {
        scoretempochange_ = pending;
        pending = false;
        TempoSpec_ = k;
    }
    bool scoretempochange() const { return scoretempochange_; }
    // A tempo change with a true period (a tempo given with "@modulate" is none).
    bool scoretruetempochange() const { return scoretempochange_ && ScoreTempo_ >= 0; }
    TempoSpec tempo_spec() const { return TempoSpec_; }

    // The listening state is filled in after the event is built, on a constant event.
    State* state() const { return state_; }
    void state(State* s) const { state_ = s; }

    virtual void fermata(bool b) { fermata_ = b; }
    bool fermata() const { return fermata_; }
    void withdummy(bool b) { withdummy_ = b; }
    bool withdummy() const { return withdummy_; }
    // The sections ("nosyncsection", "dummysilence") in force when the event was read:
    // the listing writes them back where they change.
    void sections(bool nosync, bool dummy) {
        nosync_section_ = nosync;
        dummy_section_ = dummy;
    }
    bool nosync_section() const { return nosync_section_; }
    bool dummy_section() const { return dummy_section_; }
    // An event written without a pitch ("EVENT"): it lists as one, not as the note or
    // rest its stand-in pitch made of it.
    void free_event(bool b) { free_event_ = b; }
    bool free_event() const { return free_event_; }

    virtual void localTranspose(double t) = 0;
    virtual double localTranspose() const = 0;
    virtual const std::vector<float>& pitch_list() const = 0;
    virtual void transposePitches(float t) = 0;

    virtual void direction(int d) { direction_ = d; }
    int direction() const { return direction_; }

    virtual const std::vector<Event*>* get_sub_events() const { return nullptr; }
    const AttributeList* get_attl() const { return attl_; }
    // For sub-events: they share their parent's attribute list and own nothing of it.
    void share_attributes_of_parent() { owns_attl_ = false; }
    const OptionalAttributes& optional_attributes() const { return optional_attributes_; }
    const yy::location& location() const { return location_; }

    // A real event that the follower can recognise.
    virtual bool isEvent() const = 0;
    virtual bool isSilence() const = 0;
    virtual std::string type_string() const { return "EVENT"; }
    // "(6000 6400)"; for a trill "((6000) (6200))".
    virtual std::string pitch_list_string() const;
    std::string toString() const { return type_string() + " " + pitch_list_string(); }
    std::string toString_test() const { return type_string(); }

    // The lines of the notation export of the event.
    virtual void bach_score(std::vector<std::string>& lines) const = 0;

    // The "@jump" destinations (owned by the event's jump attribute).
    void jumps(Expression* e) { jumps_ = e; }
    Expression* jumps() const { return jumps_; }
    std::ostream& show_jump(std::ostream& os) const;
    std::string jump_string() const;

    // The group of actions that follows the event. A previous action is not deleted: the
    // caller may have moved it into the new one.
    void attach_action(Action* a) { action_ = a; }
    Action* action() const { return action_; }
    // Fires the attached action from the event's position, from the instance's static
    // context; nothing without an action.
    void fire_associated_action() const;
    // Hands the attached action to the caller, who owns it from then on.
    Action* take_action();
    int countActions() const;
    // Computes the static dates of the attached action tree, which starts at date 0 with
    // no track; nothing without an action.
    void compute_and_propage(Score* score) const;

    void error_location(const char* message) const;
    std::ostream& show_attl(std::ostream& os) const { return show_attl(os, attl_); }
    std::ostream& show_action(std::ostream& os) const;

    // Same kind code and equal pitch lists, element by element.
    bool operator==(const Event& other) const;

    void clear() { cuename_.clear(); }
    // Back to the state of a new event; the attached action is released.
    void reset(int inlet, float variance);

    // 0 stays 0; a positive pitch gains t; a negative one (tied) moves away from 0 by t.
    static void tranposePitchFloat(float& p, float t);

protected:
    Event(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
          float tempo, TempoSpec spec, int direction);
    // The printed form; pitches as written before `*transposition` when it is given, as
    // they sound otherwise.
    virtual std::ostream& write(std::ostream& os, bool with_actions,
                                const float* transposition) const = 0;
    // A pitch in that form.
    static void write_pitch(std::ostream& os, float pitch, const float* transposition);
    static void write_pitches(std::ostream& os, const std::vector<float>& pitches,
                              const float* transposition);
    // The attributes `attributes` as an event's line writes them, then the event's data
    // as a comment.
    std::ostream& show_attl(std::ostream& os, const AttributeList* attributes) const;
    // The copy made to prolong an event: no attribute list, no state, no optional
    // attributes, no location. It does not take the attached action, which stays with
    // the event it belongs to.
    Event(const Event& e);

private:
    double beat_duration_ = 0;
    double beatcum_ = 0;
    int obs_inlet_;
    int ismarkov_ = 1;
    double IOI_beat_duration_ = 0;
    float IOI_phi_score_ = 0;
    long notenum_ = 0;
    int direction_;
    float variance_;
    bool isHook_ = false;
    bool isNosync_ = false;
    bool nosync_section_ = false;
    bool dummy_section_ = false;
    bool free_event_ = false;
    bool prolonging_rest_ = false;
    const AttributeList* rest_attributes_ = nullptr;
    mutable State* state_ = nullptr;
    AttributeList* attl_;
    bool owns_attl_ = true;
    float ScoreTempo_;
    double ScoreBpm_ = 0;
    bool scoretempochange_ = false;
    TempoSpec TempoSpec_;
    bool fermata_ = false;
    bool withdummy_ = false;
    Expression* jumps_ = nullptr;
    std::string cuename_;
    Action* action_ = nullptr;
    int index_ = -1;
    OptionalAttributes optional_attributes_;
    yy::location location_;
};

// A note (one pitch) or a chord (several).
class BasicEvent : public Event {
public:
    BasicEvent(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
               std::vector<float> pitches, float tempo, TempoSpec spec, int direction);
    // The prolongation of e: its event part and pitches.
    explicit BasicEvent(const Event& e);
    BasicEvent(const BasicEvent& e) : BasicEvent(static_cast<const Event&>(e)) {}

    void makeContinuation() override;
    // Written as "chord": a chord of one pitch counts, and follows its flags, as a chord,
    // not as the note its type names.
    void written_as_chord(bool b) { written_as_chord_ = b; }
    bool written_as_chord() const { return written_as_chord_; }
    void localTranspose(double t) override { localTranspose_ = t; }
    double localTranspose() const override { return localTranspose_; }
    const std::vector<float>& pitch_list() const override { return pitch_list_; }
    void transposePitches(float t) override;
    bool isEvent() const override { return beat_duration() > 0; }
    bool isSilence() const override { return false; }
    std::string type_string() const override;
    void bach_score(std::vector<std::string>& lines) const override;

protected:
    std::ostream& write(std::ostream& os, bool with_actions,
                        const float* transposition) const override;

private:
    std::vector<float> pitch_list_;
    double localTranspose_ = 0;
    bool written_as_chord_ = false;
};

// A rest; also event 0 of every score. Never a synchronisation point.
class Silence : public Event {
public:
    Silence(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
            float tempo, TempoSpec spec, int direction, double duration);

    void localTranspose(double t) override { localTranspose_ = t; }
    double localTranspose() const override { return localTranspose_; }
    // Every rest sounds the one pitch 0, which no transposition moves: one list for all.
    const std::vector<float>& pitch_list() const override;
    void transposePitches(float) override {}
    bool isEvent() const override { return false; }
    bool isSilence() const override { return true; }
    std::string type_string() const override { return "SILENCE"; }
    void bach_score(std::vector<std::string>& lines) const override;

protected:
    std::ostream& write(std::ostream& os, bool with_actions, const float*) const override;

private:
    double localTranspose_ = 0;
};

// What trills and multi-events share: sub-events in order, and their pitches one after
// the other as the event's pitch list.
class CompoundEvent : public Event {
public:
    ~CompoundEvent() override;
    CompoundEvent(const CompoundEvent&) = delete;

    void index(int i) override;
    using Event::index;
    // Passed to every sub-event; none is kept here.
    void localTranspose(double t) override;
    // That of the first sub-event that is a real event; 0 when none.
    double localTranspose() const override;
    const std::vector<float>& pitch_list() const override { return all_pitches_; }
    void transposePitches(float t) override;
    const std::vector<Event*>* get_sub_events() const override { return &subevents_; }
    bool isEvent() const override { return true; }
    bool isSilence() const override { return false; }
    std::string pitch_list_string() const override;

protected:
    using Event::Event;
    explicit CompoundEvent(const Event& e) : Event(e) {}
    void add_subevent(Event* e);
    // " (6000 6400)' " for a trill set inside a multi-event, " (6000 6400) " otherwise.
    std::ostream& show_subevents(std::ostream& os, const float* transposition) const;

    std::vector<Event*> subevents_;
    int subevent_count_ = 0;
    std::vector<float> all_pitches_;
};

class TrillEvent : public CompoundEvent {
public:
    // Each set becomes the pitch list of a sub-event.
    TrillEvent(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
               std::vector<std::vector<float>> sets, float tempo, TempoSpec spec, int direction);
    // The prolongation of the trill e: copies of its sub-events.
    explicit TrillEvent(const Event& e);
    TrillEvent(const TrillEvent& e) : TrillEvent(static_cast<const Event&>(e)) {}

    void beatcum(double x) override;
    using Event::beatcum;
    void notenum(long n) override;
    using Event::notenum;
    std::string type_string() const override { return "TRILL"; }
    void bach_score(std::vector<std::string>& lines) const override;

protected:
    std::ostream& write(std::ostream& os, bool with_actions,
                        const float* transposition) const override;
};

class MultiEvent : public CompoundEvent {
public:
    // A set whose flag is true is a trill of its pitches; missing flags count as false.
    MultiEvent(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
               const std::vector<std::vector<float>>& sets, const std::deque<bool>& trills,
               float tempo, TempoSpec spec, double duration, int direction);

    // Sub-events follow each other from the event's position.
    void beatcum(double x) override;
    using Event::beatcum;
    // Sub-event i takes n + i.
    void notenum(long n) override;
    using Event::notenum;
    void fermata(bool b) override;
    using Event::fermata;
    void direction(int d) override;
    using Event::direction;
    std::string type_string() const override { return "MULTI"; }
    void bach_score(std::vector<std::string>& lines) const override;

protected:
    std::ostream& write(std::ostream& os, bool with_actions,
                        const float* transposition) const override;
};
