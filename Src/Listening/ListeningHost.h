// What the listening machine needs of the object it listens for: the score position the
// environment holds, the sub-event of a trill, the jump flag, and the road by which a
// recognised event reaches the environment. The core object implements it over its
// global environment; `StandaloneListeningHost` implements it alone, for tools, tests
// and benchmarks that follow a performance in simulated time.
#pragma once

#include <vector>

class Event;
class Score;

class ListeningHost {
public:
    virtual ~ListeningHost() = default;

    // The current score position, or null before the first.
    virtual const Event* position() const = 0;
    virtual const Event* current_sub_event() const = 0;
    virtual void set_current_sub_event(const Event* e) = 0;
    // Set when a jump already moved the position: the next report only clears it.
    virtual bool jump_updated() const { return false; }
    virtual void set_jump_updated(bool) {}
    // A recognised event, detected at `date` (0: now). The environment decides whether
    // to move (forward only, jumps, repeats).
    virtual void recognise(const Event* e, double date) = 0;
    // The date of the alignment step under way, which "now" means in `recognise`.
    virtual void step_date(double) {}
    // The duration in seconds of `beats` from e (negative: e's own duration) at the
    // current tempo.
    virtual double event_seconds(const Event* e, double beats) const {
        return event_seconds_default(e, beats);
    }
    // At the score's own tempo: beats times the event's beat period.
    static double event_seconds_default(const Event* e, double beats);
    virtual void update_energy(double) {}
    // The current tempo in BPM, for the listener's traces.
    virtual double tempo() const { return 60.0; }
    // The host's external date of the step under way, for the listener's traces.
    virtual double external_time() const { return 0.0; }
    // The transport's last detected and last reached events, for the onset trace; null
    // when unknown.
    virtual const Event* last_detected_event() const { return nullptr; }
    virtual const Event* last_event() const { return nullptr; }
    // Whether the "Execution mode: " warnings are asked for.
    virtual bool trace_mode_changes() const { return false; }
    // Whether the position only moves forward (or along declared jumps).
    virtual bool forward_only() const { return true; }
    // Whether a score is loaded and playable.
    virtual bool has_score() const { return true; }
};

// Applies the environment's rules itself: forward only unless the score declares the
// jump, the same event again within 0.01 s ignored. Dates are those of `now`.
class StandaloneListeningHost : public ListeningHost {
public:
    struct Detection {
        long index;
        // The date the report gives the event (its onset, when the follower dates it
        // back), and the date it was made: what reacts to it reacts then.
        double date;
        double made;
    };

    explicit StandaloneListeningHost(const Score* score) : score_(score) {}

    // Before the first detection the score stands on its opening rest.
    const Event* position() const override;
    const Event* current_sub_event() const override { return sub_event_; }
    void set_current_sub_event(const Event* e) override { sub_event_ = e; }
    bool jump_updated() const override { return jump_updated_; }
    void set_jump_updated(bool b) override { jump_updated_ = b; }
    void recognise(const Event* e, double date) override;
    bool has_score() const override { return score_ != nullptr; }
    bool forward_only() const override { return forward_only_; }
    double external_time() const override { return now; }

    void set_position(const Event* e) { position_ = e; }
    // Simulated time in seconds, advanced by the driver.
    double now = 0;
    bool forward_only_ = true;
    const std::vector<Detection>& detections() const { return detections_; }

private:
    const Score* score_;
    const Event* position_ = nullptr;
    const Event* sub_event_ = nullptr;
    bool jump_updated_ = false;
    std::vector<Detection> detections_;
};
