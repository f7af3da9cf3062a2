// The interfaces through which the rest of the system holds the listening machine.
//
// Each score owns one chain of listening states, made with the score by
// `AbstractStateChain::make` and filled from the score's events once it is finalised
// (`loadScore`). The states themselves, inference and decoding live behind this
// interface; until the state chain is built, `make` answers a chain that holds no state
// and does nothing, so scores can be built, queried and destroyed without it.
#pragma once

class corvala_core;
class Score;
class StateChain;

class AbstractStateChain {
public:
    // A new, empty chain of listening states for the core (which may be null while no
    // object owns the score). The caller owns it.
    static AbstractStateChain* make(corvala_core* core);

    virtual ~AbstractStateChain() = default;

    virtual void stopAlignment() {}
    virtual void deleteStates() {}
    // Builds one listening state per event of the score.
    virtual void loadScore(Score*) {}
    virtual void set_verbosity(int) {}
    // The chain itself when it is the complete state chain; null otherwise.
    virtual StateChain* state_chain() { return nullptr; }

protected:
    AbstractStateChain() = default;
};
