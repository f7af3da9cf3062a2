// The tempo variable of the score language: a variable whose successive assignments are
// taken as beats one period apart, whose tempo the oscillator follows, and which exposes
// two temporal scopes (conservative and progressive) that actions synchronise on.
#pragma once

#include "Base/SharedPtr.h"
#include "Listening/TempoOscillator.h"

class corvala_core;
class var_management;
class SynchroStrategy;
class SyncScope;
class TemporalScope;

class t_tempo_var : public t_tempo {
public:
    // A free variable, bound to no record and without scopes.
    t_tempo_var();
    // The variable of a declaration: its tempo in BPM and its period in beats. Its scopes
    // are made on the object's scope queue, now or as soon as there is one.
    t_tempo_var(corvala_core* core, var_management* record, float tempo, float period);
    // The state is copied; the scopes are the copy's own, bound to the same record until
    // `bind` gives it the record that owns the copy.
    t_tempo_var(const t_tempo_var& other);
    t_tempo_var& operator=(const t_tempo_var&) = delete;
    ~t_tempo_var() override;

    using t_tempo::tempoOsc;
    // An assignment of the variable at that date (seconds).
    void tempoOsc(double date);
    double get_tempo() const { return tempo; }
    virtual double get_tempo(double beat) const;
    void tempo_spb_update_without_coef(double seconds_per_beat);
    void PositionUpdate(double beat);
    // The grid position n periods after the period boundary at or below x; +infinity for
    // a negative n.
    double nextEventPos(double x, int n) const;
    // Back to the declared, unassigned state with new scopes.
    void init();

    void bind(var_management* owner);
    // The scope of a progression (3 the progressive one, else the conservative one); null
    // while the object has no scope queue.
    SyncScope* scope(int progression);
    // Makes both scopes when the object has a scope queue; true when they exist.
    bool ensure_scopes();
    // Lets both scopes go (their pending entries too); the environment calls it before its
    // queue goes.
    void drop_scopes();

    double tempo = 60.0; // BPM
    double tempo_ratio = 1.0;
    double coherence = 0.94;
    double period = 1.0; // beats between two assignments ("freq")
    double position = -1.0;
    double last_date = -1.0;
    double initial_tempo = 60.0;
    double initial_period = 1.0;
    // The conservative and the progressive scope (views of the owned ones).
    TemporalScope* scopes[2] = {nullptr, nullptr};
    corvala_core* core = nullptr;
    var_management* record = nullptr;

private:
    void move_scopes_to(double beat);
    void watch_record();

    SharedPtr<SynchroStrategy> strategies_[2];
    SharedPtr<SyncScope> owned_[2];
};
