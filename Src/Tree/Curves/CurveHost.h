// What the curve model asks of the two objects around it: the curve action that holds the
// groups (its name and location, for messages) and the running curve that steps a group
// (the dates of the instant and the tempo of its temporal scope). Keeping these as small
// interfaces lets the model be built and tested before the actions that run it.
#pragma once

#include "Base/location.h"

#include <string>

class CurveHost {
public:
    virtual ~CurveHost() = default;
    // The name shown in messages: empty for a curve with no name or a generated one.
    virtual std::string curve_name() const = 0;
    virtual const yy::location& curve_location() const = 0;
};

class CurveRun {
public:
    virtual ~CurveRun() = default;
    // The date in seconds of the logical instant in progress.
    virtual double seconds_now() const = 0;
    // Dates closer than this are one date for the running curve.
    virtual double time_tolerance() const { return 1e-4; }
    // The date in seconds from which an audio-rate fill measures the current segment.
    virtual double reference_seconds() const = 0;
    // The beats the run's temporal scope places in the next `seconds` seconds.
    virtual double seconds_in_beats_from_now(double seconds) const = 0;
};

// The progress of one group in one run; the running curve makes one per group, with index
// -1, and keeps it for the whole run.
struct curve_state {
    CurveRun* exec = nullptr;
    int index = -1;
    double start_beats = 0.0;
    double start_seconds = 0.0;
    double last_date = -1.0; // kept by the running curve; the group never reads it
    double next = 0.0;       // delay until the next step, in the grain's unit; 0 once finished
    bool last = false;       // the next step completes the current segment
    bool finished = false;
};
