// The trace facet of the core: an object created with a "TRACE" outlet reports every
// action that fires there, so that a patch can log or show the performance. The hooks do
// nothing here; the host class overrides them.
#pragma once

#include "RunTime/CorvalaForward.h"

#include <string>

class Action;

class corvala_trace : public virtual corvala_forward {
public:
    // Host hook: one "ACTION" report on the outlet.
    virtual void send_action_trace(int /*outlet*/, const std::string& /*name*/,
                                   const std::string& /*parent*/, double /*now*/, double /*rnow*/,
                                   const std::string& /*text*/) {}
    // Host hook: the reports of the current event.
    virtual void send_event_trace(int /*outlet*/) {}

    // The action's name, its group's name ("Top_level" without one), the dates and its
    // trace text, on the "TRACE" outlet when the object has one.
    virtual void send_action_trace(const Action& action, double now, double rnow);

    // Set by the host when it makes a "TRACE" outlet; read at every firing, so a plain
    // flag rather than a lookup.
    void set_trace_outlet(bool on) { trace_outlet_ = on; }
    bool trace_outlet() const { return trace_outlet_; }
    // Whether any trace listener is on, so that firings build trace texts.
    bool tracing() const { return trace_outlet_; }

    // Opens the link that reports the performance to a notation tool at `host`:`port`
    // (the score's "kestro_trace" statement). The OSC road makes the link; when it cannot,
    // the post says so and the link stays as it was.
    void kestro_trace_init(const std::string& host, long port);
    bool kestro_traces() const { return kestro_traces_; }

private:
    bool trace_outlet_ = false;
    bool kestro_traces_ = false;
};
