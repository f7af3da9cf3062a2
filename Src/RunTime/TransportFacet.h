// The transport facet of the core, as far as the global environment reads it: the event
// status and the time status.
// STAND-IN: the core object subsystem completes it (commands, modes, the next-event
// function). Until then a new transport runs, like the transport a score without an
// owner sees, so that instances built without a host date their assignments.
#pragma once

enum event_status_t { eNoScore = 0, eStopped = 1, eListener = 2, ePlayer = 3 };
enum time_status_t { tStopped = 0, tNormal = 1, tVirtual = 2, tPaused = 3 };

class corvala_transport {
public:
    event_status_t event_status() const { return event_status_; }
    time_status_t time_status() const { return time_status_; }
    void set_status(event_status_t e, time_status_t t) {
        event_status_ = e;
        time_status_ = t;
    }
    bool is_stopped() const { return event_status_ == eStopped && time_status_ == tStopped; }
    bool is_playing_on() const { return event_status_ == ePlayer; }
    bool is_waiting() const { return time_status_ == tStopped || time_status_ == tPaused; }
    bool is_fastforward() const { return event_status_ == ePlayer && time_status_ == tVirtual; }

private:
    event_status_t event_status_ = eListener;
    time_status_t time_status_ = tNormal;
};
