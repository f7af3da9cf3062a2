// The two histories of a performance: the tempo observations from which the musician's
// tempo is estimated, and the chain of detected positions whose last link is the current
// position. Both shrink on backward moves. Changed only under the environment lock.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

class Event;
class ScoreEnvironment;

class EventSObservation {
public:
    explicit EventSObservation(ScoreEnvironment* env) : env_(env) {}
    ScoreEnvironment* environment() const { return env_; }

protected:
    ScoreEnvironment* env_;
};

struct TempoEventObservation {
    static constexpr double initial_oscillator_state = 0.94;

    // A computed observation, measured against the last one of the environment's history.
    TempoEventObservation(ScoreEnvironment* env, double date, double beats, const Event* event);
    // A reset observation with a given ratio.
    TempoEventObservation(double date, double beats, double ratio, ScoreEnvironment* env,
                          const Event* event);

    long get_index_event() const;
    void show(std::ostream& os) const;

    double date_in_sec;
    double date_in_beats;
    ScoreEnvironment* env;
    double ratio;
    double oscillator_state;
    const Event* event; // none for a manual observation
    bool reset;
};

class TempoEvents : public EventSObservation {
public:
    // The listening machine's tempo oscillator: from the seconds elapsed, the beats played
    // and the beats the tempo in force expected, it updates the tempo (BPM) and its state.
    using oscillator_t = std::function<void(double elapsed, double played, double expected,
                                            double& tempo, double& state)>;

    explicit TempoEvents(ScoreEnvironment* env) : EventSObservation(env) {}

    void init() { list_.clear(); }
    void insert_event(double date, double beats, const Event* event);
    void insert_ratio_and_reset(double date, double beats, double ratio, const Event* event);
    void insert_manual_ratio_and_reset(double date, double beats, double ratio);
    void insert_manual_bpm_and_reset(double date, double beats, double bpm);
    void insert_and_compute_tempo(double date, double beats, const Event* event);

    double last_ratio() const;
    double last_bpm() const;
    double last_detection_time() const { return list_.empty() ? 0.0 : list_.back().date_in_sec; }
    const Event* lastEventBefore(double beats) const;
    const Event* lastEventBefore_crop(double beats);
    void show(std::ostream& os) const;

    const std::vector<TempoEventObservation>& observations() const { return list_; }
    oscillator_t oscillator;

private:
    // Drops the observations after `beats` (at it too when `inclusive`); false when a manual
    // observation stops the drop.
    bool drop_after(double beats, bool inclusive, bool manual_is_barrier);
    const Event* event_of(const TempoEventObservation* o) const;
    std::vector<TempoEventObservation> list_;
};

struct DetectedEventObservation {
    double date_in_sec;
    double date_in_beats;
    const Event* event;
    void show(std::ostream& os) const;
};

class DetectedEvents : public EventSObservation {
public:
    explicit DetectedEvents(ScoreEnvironment* env) : EventSObservation(env) {}

    void init() { list_.clear(); }
    void insert_event(const Event* event, double date);
    double last_detection_time() const { return list_.empty() ? 0.0 : list_.back().date_in_sec; }
    void show(std::ostream& os) const;

    const std::vector<DetectedEventObservation>& detections() const { return list_; }

private:
    std::vector<DetectedEventObservation> list_;
};
