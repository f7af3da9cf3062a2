// One parsed score of an instance: the events the follower expects, in score order, the
// tables built around them (labels, tempo changes, jump destinations, optional
// attributes), the chain of listening states made from them, and the cursors that the
// event builders advance while the text is read.
//
// Entry: `Score` (actions: `Action` in Tree/Action.h). May include: Base, Platform, Dsp and the
// model (Exp, Tree); the core only through Exp/CoreAccess.h. Design: docs/design/score-model.md,
// docs/design/actions.md.
//
// Life. A score starts with event 0 (a rest at beat 0), is filled by the builders
// (ScoreBuilder.cpp) in the order the parser reads the text, is finalised once, and from
// then on is read-only except for transposition. All its state, cursors included, is its
// own: two instances loading scores on two threads share nothing here.
//
// Queries. Positions ascend with the index. Queries by position compare with a tolerance
// of 1e-4 beat and answer 999999 (or +infinity) for "none"; queries by index answer 0 for
// "none" (event 0 is never a candidate of the forward queries). An index outside the
// events names no event: its event is no event, no silence and carries no tempo change.
//
// Concurrency. The score has no lock: it is built on the parsing thread and read during a
// performance under the environment lock that its callers hold.
#pragma once

#include "Base/ARoot.h"
#include "Base/NodePool.h"
#include "Base/location.h"
#include "Tree/Attributes.h"
#include "Tree/Event.h"
#include "Tree/PlayMode.h"
#include "Tree/SyntacticRegistry.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class AbstractStateChain;
class Action;
class PatternDictionary;
class ProcDefinition;
class Pitch;
class ScoreOwner;
class SyntacticPosition;
class TaggedValue;
class corvala_core;

class Score : public ARoot {
public:
    // "None" for the position queries.
    static constexpr double no_position = 999999.0;

    // Built by the parse driver only: a file load passes `preloaded` false; text parsed
    // at run time passes false for both flags. The owner may be null.
    Score(ScoreOwner* owner, std::string file_name, bool preloaded, bool rest_prolongs_note);
    ~Score() override;
    Score(const Score&) = delete;
    Score& operator=(const Score&) = delete;

    ScoreOwner* owner() const { return owner_; }
    AbstractStateChain* state_chain() const { return state_chain_; }
    const std::vector<Event*>& events() const { return events_; }
    // Number of events minus 1.
    long get_cur_index() const { return static_cast<long>(events_.size()) - 1; }
    // Event i, or null when i is outside the events.
    Event* event(long i) const;

    // ---- queries by index ----
    bool isEvent(long i) const;
    bool isSilence(long i) const;
    bool isNosync(long i) const;
    // The next real event that is a synchronisation point.
    long nextEvent(long i) const;
    // The next real event, or rest of positive duration.
    long nextEvent_with_silence(long i) const;
    // The next event that is not a rest of duration 0.
    long nextEvent_with_silence_and_grace_note(long i) const;
    long previousEvent(long i) const;
    long previous_non_grace_Event(long i) const;
    long previous_non_grace_Event_with_silence(long i) const;
    // The last event before i that lasts and is real or changes the tempo; event 0 when
    // there is none.
    Event* prev_relevant_evt(long i) const;
    long LastEvent() const;
    // The number of events when there is no real event.
    long FirstEvent() const;
    // The next event with an attached action.
    long nextAction(long i) const;
    // 0 when i declares a jump to j; else the last hooked event strictly between them.
    long HookBetween(long i, long j) const;
    // With a tied pitch in event i: the pitches that start a new sound, and true.
    bool GetOnsets(long i, std::vector<double>& onsets) const;

    // ---- queries by position (beats) ----
    double next_sil_pos(double x) const;
    // As next_sil_pos, event 0 left out for x <= 0.
    double next_sil_pos2(double x) const;
    double next_event_except_sil_pos(double x) const;
    double always_next_event_except_sil_pos(double x) const;
    // The position of the n-th synchronising event after x (0 and 1 both name the first).
    double nextEventPos(double x, long n) const;
    // The event at position x, searched from the hint in `index`.
    void search_event(double x, double& offset, long& index) const;
    // The same among the events named by the labels.
    void search_event_v(double x, const std::vector<Expression*>& labels, double& offset,
                        long& index, long& next) const;

    // ---- tempo ----
    // The beat period of event 1 (of event 0 when alone), seconds per beat.
    float initial_tempo() const;
    bool trueTempoChangeBetween(long a, long b) const;
    // The beat period of the last tempo change in (a, b]; 0 when none.
    float GetTempoChange(long a, long b) const;
    // (position in beats, BPM) at each change of period, built at finalisation.
    const std::vector<std::pair<double, double>>& tempo_changes() const { return tempo_changes_; }

    // ---- transposition and pitches ----
    void GlobalTransposition(float t);
    // A MIDI note number becomes midicents, then the transpositions apply; 0 stays 0.
    void PitchConversion(float& p) const;
    void PitchListConversion(std::vector<float>& pitches) const;
    // The lowest pitch of the real events; -1 when there is none.
    long scoreMinimalPitch() const;

    // ---- optional attributes (all answer the number of calls made) ----
    size_t optattr_iter(std::function<void(Event*, const std::string&, const TaggedValue*)> f);
    size_t optattr_iter(const std::string& name, std::function<void(Event*, const TaggedValue*)> f);
    size_t optattr_iter(const std::string& name, const TaggedValue* v,
                        std::function<void(Event*)> f);
    size_t optattr_iter(Event* e, std::function<void(const std::string&, const TaggedValue*)> f);
    size_t optattr_iter(Event* e, const std::string& name,
                        std::function<void(const TaggedValue*)> f);

    // ---- labels (ScoreLabels.cpp) ----
    void register_label(const std::string& label, double position, Event* e);
    void register_label(const std::string& label, Action* a);
    // Drops the entry of an action that goes.
    void forget_label(const Action* a);
    // The position of a label; NaN after a report when unknown.
    double get_label_rdate(const std::string& label) const;
    // 1 for an event label, 2 for an action label with a static date; else 0.
    int label_is_defined_and_static(const std::string& label) const;
    long labelPosition(const std::string& label) const;
    bool position_exists(double x) const;
    long find_event(const std::string& label, double x) const;

    // ---- jumps (ScoreLabels.cpp) ----
    // An event index, or -1 for a tab, or a negative code after a report.
    long scalar_value_as_jump(const TaggedValue& v, const yy::location& loc) const;
    // The destinations of event i, or null. The list is the score's own and stays valid
    // until the next call.
    const std::vector<long>* find_jump(long i) const;
    bool CheckJump(long i, long j) const;
    bool CheckJumpTo(long a, long b, long c) const;

    // ---- building (ScoreBuilder.cpp): modifiers ----
    void parsing_bpm(double x);
    TempoSpec parsing_implicit_tempo(bool f);
    void parsing_variance(float v) { cur_variance = v; }
    void parsing_tempo(long v) { tempo_switch = static_cast<int>(v); }
    void parsing_dummysilence(long v) { dummy_silence = v == 0 ? 1 : 0; }
    void parsing_nosync(long v) { nosync_section = v == 0 ? 1 : 0; }
    void parsing_rubato(long v) { rubato = v == 0; }
    void parsing_inlet(const std::string& name);

    // ---- building: events, each appended and answered ----
    using PitchSet = std::vector<Pitch*>;
    using FlaggedSet = std::pair<PitchSet*, bool>;
    Event* parsing_note(const Pitch* pitch, double d, AttributeList* attrs,
                        const yy::location& loc);
    BasicEvent* parsing_chord(const PitchSet* pitches, double d, AttributeList* attrs,
                              const yy::location& loc);
    Event* parsing_trill(const std::vector<PitchSet*>* sets, double d, AttributeList* attrs,
                         const yy::location& loc);
    MultiEvent* parsing_multi(const std::vector<FlaggedSet*>* sets, double d, AttributeList* attrs,
                              const yy::location& loc);
    MultiEvent* parsing_multi_arrow(const FlaggedSet* from, const FlaggedSet* to, double d,
                                    AttributeList* attrs, const yy::location& loc);
    Event* parsing_event(double d, AttributeList* attrs, const yy::location& loc);

    // ---- attached actions (ScoreActions.cpp) ----
    // Fires the indexed action of event i (the table is the caller's to fill).
    void fire_indexed_action(long i);
    // Fires late the indexed action of event i > 1 that has an attached action.
    void ActionReset(long i);
    // The catch-up over a jump from a to b: the indexed actions of the events skipped run
    // late by the beats between their event and b, inside one instant for b.
    void PriorityAction(long a, long b);
    // Moves every event's action into one group that plays them at their onsets, at 60
    // beats per minute; null when no event has an action.
    Action* extract_actions();

    // ---- finalisation ----
    void finalizeParsing_without_stateChain();
    // The same, then the listening states are made from the events.
    void finalizeParsing();

    // ---- listings (ScoreListing.cpp) ----
    using ARoot::show;
    // The full listing: the owner's preamble, the cue list (tempo marks and events) and
    // the anchor table.
    std::ostream& show(std::ostream& os) const override;
    // The listener's view of the events, as `print_score2` writes it.
    std::string listener_view() const;
    // Write the listener's view, or the full listing, into a file of a private folder
    // and open it in the user's editor; false after a report.
    bool print_score2() const;
    bool PrintActions() const;
    void draw_jump() const {}
    // Kept for callers of the listing interface; nothing of the listing uses it, so a
    // call is an internal fault.
    void Timer_Print(Action*, long);
    std::string print_event(long i) const;
    std::ostream& print_labels(std::ostream& os) const;
    int CountActions() const;
    void bach_score(std::vector<std::string>& lines) const;

    // ---- definitions read with the score (ScoreDefinitions.cpp) ----
    // Its temporal patterns, by name: each score has its own.
    PatternDictionary& patterns();
    const PatternDictionary* patterns() const { return patterns_.get(); }
    // Takes a process or object definition read with the score.
    void adopt_definition(ProcDefinition* def);
    // The load succeeded: its definitions displace the earlier ones for good. Until then,
    // a score that goes puts back in the registry what its definitions displaced.
    void commit_definitions() { definitions_committed_ = true; }
    const std::vector<ProcDefinition*>& definitions() const { return definitions_; }
    // ---- cursors of the builders ----
    float cur_beat_period = 1.0f; // seconds per beat given to new events
    double cur_bpm = 60.0;        // the same as written, given with it
    float cur_variance = 0.3f;
    float cur_transposition = 0.0f; // midicents; written by "transpose"
    double cur_position = 0.0;      // beats
    int cur_inlet = 0;
    long note_count = 0;
    int tempo_switch = 0;
    long last_note_index = 0;
    int dummy_silence = 0;
    int nosync_section = 0;
    bool rubato = false;
    float pending_ioi = 0.0f;
    std::string file_name;
    bool preloaded;

    // ---- tables ----
    // The action of each event index that has one, in index order. Events come in order,
    // so a new index goes at the end: a sorted vector, where a map took a node per event.
    class IndexedActions {
    public:
        // The entry of index i, made empty when there is none.
        Action*& operator[](long i);
        // The entry of index i, or null when there is none.
        Action* const* find(long i) const;
        bool empty() const { return entries_.empty(); }
        std::size_t size() const { return entries_.size(); }
        void clear() { entries_.clear(); }

    private:
        std::vector<std::pair<long, Action*>> entries_;
    };
    IndexedActions index_actions;
    // Enters the action of event i; events come in order, so a new one goes at the end
    // without a search.
    void set_index_action(long i, Action* a);
    // Labels are looked up by name, never walked in order while the score is read: a
    // listing sorts them. An event's label keeps its position as it was registered beside
    // the event, in one entry: a second table took a node, a copy and a hash of every label.
    struct LabelledEvent {
        Event* event;
        double position;
    };
    // Their nodes come from the parts' pool, as the events and actions they name do.
    template <class V>
    using LabelTable =
        std::unordered_map<std::string, V, std::hash<std::string>, std::equal_to<std::string>,
                           node_pool::Allocator<std::pair<const std::string, V>>>;
    LabelTable<LabelledEvent> event_labels;
    LabelTable<Action*> action_labels;
    std::map<double, std::string, std::less<double>,
             node_pool::Allocator<std::pair<const double, std::string>>>
        position_labels;
    // Every action of a load takes a key or more.
    SyntacticRegistry syntactic_positions;
    long syntactic_count = 10;
    const std::map<std::string, int>* inlet_table = nullptr;
    int inlet_index = 0;
    bool tempo_change_pending = false;
    TempoSpec tempo_change_kind = TEMPO_BPM;
    std::map<std::string, std::map<Event*, const TaggedValue*>> optional_attributes;
    bool rest_prolongs_note;

    // ---- play modes: the score's own, defined while it is read ----
    PlayModeTable play_modes;

private:
    // The first index whose position plus the tolerance reaches x, searched from `from`;
    // the number of events when none.
    size_t first_at_or_after(double x, size_t from = 0) const;
    double next_sil_pos_from(double x, size_t from) const;

    // Builder steps shared by the event kinds.
    void complete_previous_note();
    void apply_flags(Event* e, const AttributeList* attrs, double d, bool staccato_counts,
                     bool pizz_counts);
    void register_event(Event* e, const std::string& label);
    void take_jump(Event* e, const AttributeList* attrs);
    MultiEvent* build_multi(std::vector<std::vector<float>>& sets, std::deque<bool>& trills,
                            double d, AttributeList* attrs, const yy::location& loc,
                            const std::string& label);
    long new_index() const { return static_cast<long>(events_.size()); }

    ScoreOwner* owner_;
    std::vector<Event*> events_;
    // Attribute lists written on rests that prolong a note: the prolongation prints none,
    // and the score keeps them until it goes.
    std::vector<AttributeList*> detached_attributes_;
    AbstractStateChain* state_chain_;
    std::vector<std::pair<double, double>> tempo_changes_;
    // Rewritten by every jump resolution, which its callers serialise.
    mutable std::map<long, std::vector<long>> jump_lists_;
    mutable std::vector<long> jump_list_;
    // ---- definitions ----
    void release_definitions();
    std::unique_ptr<PatternDictionary> patterns_;
    std::vector<ProcDefinition*> definitions_;
    bool definitions_committed_ = false;
};

// The core of the instance that owns the score; null without one.
corvala_core* corvala_from(const Score* score);
