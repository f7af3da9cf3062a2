// Event playback: a running instance that walks the score's events from a start position
// and reports each one to the environment as if the musician had played it, waiting each
// event's duration in beats (as a play mode transforms it) before the next.
#pragma once

#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Group.h"

#include <string>

class PlayMode;

// The action every player of a core runs: an empty group, made once per core.
class FakeEventPlayerGroup final : public Gfwd {
public:
    explicit FakeEventPlayerGroup(corvala_core* core);
    static const std::string& eventplayer_name();
};

class EventPlayer final : public CorvTimer {
public:
    // An idle player (nothing scheduled), held by the handle; a refused one is a zombie.
    static SharedPtr<CorvTimer> make(corvala_core* core, FakeEventPlayerGroup& group, double start,
                                     double end, const std::string& play_mode);
    ~EventPlayer() override;

    static EventPlayer* as_eventplayer(CorvTimer* t) { return dynamic_cast<EventPlayer*>(t); }
    static bool is_EventPlayer(const CorvTimer* t) {
        return dynamic_cast<const EventPlayer*>(t) != nullptr;
    }

    // Prepares a play without starting it; an empty mode name keeps the current mode.
    void reset_player(double start, double end, const std::string& play_mode);
    void run_player();
    void run_player(double start, double end, const std::string& play_mode);
    void callback(var_management* var) override;
    // A player never catches up: the environment reports skipped events itself.
    void callback_late(var_management*) override {}
    const char* kind_label() const override { return "EventPlayer:"; }
    void show_player(std::ostream& os) const { os << "EventPlayer[ev=" << ev << "]"; }

    long ev = 0;
    bool playing = false;
    const PlayMode* play_mode = nullptr;
    double first_delay = 0.0;
    double start_position = 0.0;
    double end_position = -1.0;
    bool first_event = false;

private:
    EventPlayer(corvala_core* core, FakeEventPlayerGroup& group, double start, double end,
                const std::string& play_mode);
    void choose_play_mode(const std::string& name);
    double transformed(double wait) const;
    void end_play();
};
