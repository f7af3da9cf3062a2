// The trace facet of the core: an object created with a "TRACE" outlet reports every
// action that fires there, so that a patch can log or show the performance. The hooks do
// nothing here; the host class overrides them.
#pragma once

#include "RunTime/Core/CorvalaForward.h"

#include <string>
#include <vector>

class Action;

class corvala_trace : public virtual corvala_forward {
public:
    corvala_trace() = default;
    ~corvala_trace() override;
    corvala_trace(const corvala_trace&) = delete;
    corvala_trace& operator=(const corvala_trace&) = delete;

    // Host hook: one "ACTION" report on the outlet.
    virtual void send_action_trace(int /*outlet*/, const std::string& /*name*/,
                                   const std::string& /*parent*/, double /*now*/, double /*rnow*/,
                                   const std::string& /*text*/) {}
    // Host hook: the reports of the current event.
    virtual void send_event_trace(int /*outlet*/) {}

    // The action's name, its group's name ("Top_level" without one), the dates and its
    // trace text, on the "TRACE" outlet when the object has one.
    virtual void send_action_trace(const Action& action, double now, double rnow);
    // The reports of the current event on the "TRACE" outlet when the object has one.
    void send_event_trace();

    // Set by the host when it makes a "TRACE" outlet; read at every firing, so a plain
    // flag rather than a lookup.
    void set_trace_outlet(bool on) { trace_outlet_ = on; }
    bool trace_outlet() const { return trace_outlet_; }
    // Whether any trace listener is on, so that firings build trace texts.
    bool tracing() const { return trace_outlet_ || kestro_traces_ || vist_traces_; }
    // Action traces to the editor links ("/corvala/action_trace").
    bool vist_traces() const { return vist_traces_; }
    void set_vist_traces(bool on) { vist_traces_ = on; }

    // Opens the link that reports the performance to a notation tool at `host`:`port`
    // (the score's "kestro_trace" statement). The OSC road makes the link; when it cannot,
    // the post says so and the link stays as it was.
    void kestro_trace_init(const std::string& host, long port);
    bool kestro_traces() const { return kestro_traces_; }
    // "host port" of the open link, empty while closed.
    const std::string& kestro_destination() const { return kestro_destination_; }
    // One "kxActionT" bundle to the notation tool; the date in beats is not sent.
    void send_action_trace_KE(const std::string& name, const std::string& parent, double seconds,
                              double beats, const std::string& text);
    // The notes that stop and start sounding at the new position, to the notation tool.
    void send_event_trace_KE();

private:
    int kestro_socket_ = -1;
    bool vist_traces_ = false;
    // Pitches (midicents) the notation tool was told are sounding, in the order told.
    std::vector<float> kestro_sounding_;
    std::string kestro_destination_;
    bool trace_outlet_ = false;
    bool kestro_traces_ = false;
};
