// The hidden-state model of one loaded score: the states in score order (one or more per
// event, a dummy silence where the score asks for one, a terminal silence), the decoding
// window over which each frame is inferred, the normalised forward step, the decoding of
// the most likely state and the report of a newly recognised event.
//
// The chain reads its parameters and its frame context (observations, dates, duration
// models, the environment's position) through its own aligner only; before one attaches,
// it uses parameters of its own with their defaults.
#pragma once

#include "Listening/InferenceSettings.h"
#include "Listening/ListeningInterface.h"

#include <deque>
#include <ostream>
#include <string>
#include <vector>

class CorvAlign;
class Event;
class ListeningHost;
class Score;
class State;
class StateRecursion;

class StateChain final : public AbstractStateChain {
public:
    static constexpr size_t max_history = 1000;

    explicit StateChain(corvala_core* core = nullptr);
    ~StateChain() override;

    // ---- building ----
    void loadScore(Score* score) override;
    State* newStateFomEvent(const Event* e);
    void addDummySilence(Score* score, int i);
    void deleteStates() override;
    void stopAlignment() override { alignment_on_ = false; }
    void set_verbosity(int v) override { settings_.verbosity = v; }
    StateChain* state_chain() override { return this; }

    // The aligner whose frames this chain infers; its parameters become the chain's.
    void set_alignment(CorvAlign* aligner);
    // Only when `aligner` is the one followed.
    void release_alignment(const CorvAlign* aligner) {
        if (aligner_ == aligner) aligner_ = nullptr;
    }
    CorvAlign* aligner() const { return aligner_; }
    const InferenceSettings& settings() const;
    // The parameters the states were built with.
    const InferenceSettings& built_with() const { return settings_; }
    int verbosity() const { return settings().verbosity; }
    double get_occupancymodel() const { return settings().occupancyModel; }
    ListeningHost* host() const;

    // ---- the frame ----
    // Registers the pitch classes of the window's states with the aligner.
    void assign_pitchclasses(CorvAlign* aligner);
    void Observer();
    bool Infere();
    void Decode();
    void updatePosition(const Event* e);
    void deleteInference();
    void deleteLastInference();
    void push_frame_date(float date);
    // Counts the frames observed: what a state saved for the current one is undoable.
    long frame_id() const { return frame_id_; }
    // Records a frame's normalisation factor (the newest last, at most 1000 held).
    void push_N_t(double Nt);

    // ---- the decoding window and positioning ----
    void set_decode_window_length(int L);
    int decode_window_length() const { return decode_window_length_; }
    void updateDecodeWindow(const Event* e);
    void Resampling(State* s, int depth);
    void setPosition(const Event* e);
    void waitPosition(const Event* e, const Event* before);
    void removeDummyState();
    // Moves the pitches of every state (a global transposition, in midicents).
    void transposePitches(float d);

    // ---- reading ----
    const std::deque<State*>& states() const { return states_; }
    const std::vector<State*>& window() const { return range_; }
    State* best_state() const { return best_; }
    State* dummy_state() const { return dummy_; }
    bool alignment_on() const { return alignment_on_; }
    const std::deque<double>& N_t() const { return N_t_; }
    const std::deque<float>& frame_dates() const { return frame_dates_; }
    Score* score() const { return score_; }

    std::ostream& show(std::ostream& os) const;
    // Writes the chain into a private temporary folder and opens it in a text editor.
    void print() const;

private:
    // The best state before a positioning, as its trace names it.
    struct Previous {
        std::string pitches = "none";
        int index = -1;
    };
    Previous previous() const;
    void position_on_state(State* s, const Previous& before);
    // Whether the "Execution mode: " warnings are asked for.
    bool tracing_modes() const;
    // Whether s is the state of a written rest that a silent frame may move onto.
    bool rest_heard(State* s) const;
    // The pitch list of a state for the traces, `none` for a missing one.
    static std::string pitch_list(const State* s, const char* none);

    // Passes a share of the mass leaving the position over the note after it, when the
    // aligner takes this frame's stroke for the note after next (see
    // LeftOutNotes::skip_share).
    void enter_past_left_out();
    // At a stroke that sounds the position again and not the note after it, or that lies
    // far from every note due (an extra note), keeps the mass the position hands that
    // note from entering it.
    void hold_restruck();
    // Enters the note after the position at this frame's stroke with as much mass as the
    // states from it on hold, when the aligner says the decoding drifted there without a
    // stroke (see CorvAlign::drift_return).
    void return_drifted();
    // Enters the note after the position at this frame's stroke with the mass held behind
    // the position, when the aligner says the stroke takes it there (see MassBehind).
    void return_behind();
    // Enters the note after the position at this frame's stroke with the mass the position
    // holds, when the aligner says the position was held past its duration model (see
    // HeldLongNote::left).
    void leave_held_long();
    // At the stroke after a note held on and released, keeps the mass the silence let
    // into the note after the position there, when that note holds more than the
    // position (`HeldLongNote::released_past`).
    void keep_released();

    void set_range_whole_chain();
    // Index in the chain of the first state whose event index is at least `index`.
    size_t first_state_at_or_after(int index) const;
    bool in_membership(const State* s) const;

    [[maybe_unused]] corvala_core* core_;
    std::deque<State*> states_;
    State* best_ = nullptr;
    std::vector<State*> membership_;
    std::vector<State*> range_;
    int decode_window_length_ = 21;
    std::deque<double> N_t_;
    std::deque<float> frame_dates_;
    Score* score_ = nullptr;
    bool alignment_on_ = false;
    State* dummy_ = nullptr;
    CorvAlign* aligner_ = nullptr;
    InferenceSettings settings_;
    long frame_id_ = 0;
};
