// The transport facet of the core: the execution state (where events come from, how time
// advances), the one transition function that changes it, start and stop, positioning and
// fast-forward, navigation by event and label, and player mode.
#pragma once

#include "RunTime/Core/CorvalaForward.h"
#include "RunTime/Core/MessageFacet.h"
#include "RunTime/Execution/ExecutionRoad.h"

#include <atomic>
#include <memory>
#include <string>

enum event_status_t { eNoScore = 0, eStopped = 1, eListener = 2, ePlayer = 3 };
enum time_status_t { tStopped = 0, tNormal = 1, tVirtual = 2, tPaused = 3 };
using EventStatus = event_status_t;
using TimeStatus = time_status_t;

const char* mode2string(TimeStatus t);
const char* mode2string(EventStatus e);

// The process-wide switch of the "Execution mode:" traces (a debugging aid, harmless to
// share). Atomic: the listening machine reads it on the analysis thread.
extern std::atomic<bool> corvala_trace_mode_change_flag;

class corvala_transport : public virtual corvala_forward {
public:
    corvala_transport();
    ~corvala_transport() override;

    event_status_t event_status() const { return event_status_; }
    time_status_t time_status() const { return time_status_; }
    // Sets the pair with none of the transitions' work (resets and tests).
    void set_status(event_status_t e, time_status_t t) {
        event_status_ = e;
        time_status_ = t;
    }

    // ---- predicates ----
    bool is_playing_on() const { return event_status_ == ePlayer; }
    bool is_stopped() const { return event_status_ == eStopped && time_status_ == tStopped; }
    bool is_paused() const { return time_status_ == tPaused; }
    bool is_fastforward() const { return event_status_ == ePlayer && time_status_ == tVirtual; }
    bool is_in_virtual_time() const { return time_status_ == tVirtual; }
    bool is_running() const { return time_status_ == tNormal && event_status_ == eListener; }
    bool is_waiting() const { return time_status_ == tStopped || time_status_ == tPaused; }
    bool should_follow() const;
    // Whether the aligner follows; at verbosity 1 or more, reports first when that
    // disagrees with the follow switch and the event status.
    bool is_following_on() const;
    // The same predicates for a host that overrides how they are answered.
    virtual bool corvala_should_follow() const { return should_follow(); }
    virtual bool corvala_is_following_on() const { return is_following_on(); }
    virtual bool corvala_is_playing_on() const { return is_playing_on(); }
    virtual bool corvala_is_stopped() const { return is_stopped(); }
    virtual bool corvala_is_paused() const { return is_paused(); }
    virtual bool corvala_is_fastforward() const { return is_fastforward(); }
    virtual bool corvala_is_waiting() const { return is_waiting(); }
    virtual bool corvala_is_in_virtual_time() const { return is_in_virtual_time(); }
    virtual bool corvala_is_running() const { return is_running(); }

    // ---- transitions (the caller holds the environment lock) ----
    bool mode(TimeStatus t, EventStatus e);
    bool mode(TimeStatus t) { return mode(t, event_status_); }
    bool mode(EventStatus e) { return mode(time_status_, e); }
    // A score arrived: leave `eNoScore` for `eStopped`, nothing else.
    void mode_score_loaded();

    // ---- start and stop ----
    void startCorvala();
    void stopCorvala();
    void corvala_stop(bool with_message);
    void corvala_stop_with_message() { corvala_stop(true); }
    void corvala_start(const std::string& name);
    void corvala_actionsOnOff(const std::string& word);
    bool score_actions_on() const { return score_actions_; }
    void corvala_in_rehearsal_mode();
    bool rehearsal_mode() const { return rehearsal_; }
    void set_rehearsal_mode(bool on) { rehearsal_ = on; }
    // The next event that reaches the environment switches time to `tNormal`.
    void normal_at_next_event();
    bool normal_pending() const { return normal_at_next_; }
    // Called by the position road when an event arrives.
    void event_arrived();

    // ---- positioning and fast-forward ----
    void setPosition(long i, bool tempo_update, ChangePosition kind);
    void fullSetPosition(long i, bool tempo_update, ChangePosition kind);
    void fastforward(double beat, scrub_type scrub, bool reset);
    void corvala_gotobeat(double b);
    void corvala_gotolabel(const std::string& l);
    void corvala_startfrombeat(double b);
    void corvala_startfromlabel(const std::string& l);
    void corvala_resetfrombeat(double b);
    void corvala_resetfromlabel(const std::string& l);
    void corvala_scrubtobeat(double b);
    void corvala_scrubtolabel(const std::string& l);
    void corvala_visitbeat(double b);
    void corvala_visitlabel(const std::string& l);
    void corvala_update_position(double b);

    // ---- navigation ----
    void corvala_nextEvent() { corvala_nextEvent(false); }
    void corvala_nextEvent_with_sil() { corvala_nextEvent(true); }
    void corvala_nextEvent(bool with_silence);
    void corvala_DynamicJumpToCue(const std::string& cue);
    void corvala_nextlabel();
    void next_label_with_tempo_update();
    void corvala_beforenextlabel();
    void corvala_previouslabel();
    void corvala_previousEvent();
    void corvala_nextFWD();

    // ---- player mode ----
    void corvala_playmode(double from, double to, const std::string& play_mode, bool stop);
    void corvala_play() { corvala_playmode(0.0, -1.0, "", true); }
    void corvala_playfrombeat(double b);
    void corvala_playfromlabel(const std::string& l);
    void corvala_playtobeat(double b);
    void corvala_playtolabel(const std::string& l);

    // The current event (the last position reached, else event 0) and the last event whose
    // actions were launched.
    const Event* Position() const;
    const Event* lastEvent() const;

    // The execution side's road; the core owns a default one until another is set.
    execution_road& road() const { return *road_; }
    void set_execution_road(std::unique_ptr<execution_road> road);

protected:
    // Traces only while the process-wide trace switch is on.
    void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

private:
    // What a label form does when its label sits at beat 0: a fresh start (the top-level
    // actions fire), the beat form at 0, or nothing.
    enum class at_zero { start, same, ignore };
    // The label's beat handed to the beat form; an unknown label was already reported.
    void at_label(const std::string& label, void (corvala_transport::*at_beat)(double),
                  at_zero zero);
    void prepare_player(double from, double to, const std::string& play_mode);
    bool valid_score() const;
    long last_index() const;

    // Atomic: the host's signal routine asks whether to follow on the audio thread, which
    // never waits for the environment lock the transitions hold.
    std::atomic<event_status_t> event_status_{eNoScore};
    time_status_t time_status_ = tStopped;
    bool score_actions_ = true;
    bool rehearsal_ = false;
    bool normal_at_next_ = false;
    std::unique_ptr<execution_road> road_;
};
