// The callback facet of the core: the hooks by which the core reaches its host (outlets,
// MIDI, the patch's receivers), the outlet map and routines the host fills at creation,
// the senders that look an outlet up by its kind name, and the command table. The base
// bodies do nothing, so the core runs without a host; the host class overrides them.
#pragma once

#include "RunTime/CommandTable.h"
#include "RunTime/CorvalaForward.h"

#include <map>
#include <string>
#include <vector>

class corvala_callback : public virtual corvala_forward {
public:
    corvala_callback() = default;
    ~corvala_callback() override;

    // ---- hooks, in the order the host class implements them ----
    // After the actions of a position ran: every outlet routine, highest outlet first.
    virtual void corvala_actions_out();
    virtual void corvala_action_out_default(int) {}
    virtual void corvala_action_out_scoretempo(int) {}
    virtual void corvala_action_out_notenum(int) {}
    virtual void corvala_action_out_trace(int) {}
    virtual void corvala_action_out_midiout(int) {}
    virtual void corvala_action_out_beatnum(int) {}
    virtual void corvala_action_out_corvioi(int) {}
    virtual void corvala_action_out_certainty(int) {}
    virtual void corvala_action_out_velocity(int) {}
    virtual void corvala_action_out_tdist(int) {}
    virtual void corvala_action_out_endbang(int) {}
    virtual void corvala_action_out_label(int) {}
    virtual void corvala_action_out_tempo(int) {}
    virtual void corvala_action_out_main(int) {}
    virtual void corvala_action_out_message(const std::string&) {}
    virtual void corvala_pulse(double) {}
    virtual void notify_internal_state() {}
    virtual void corvala_get_patch_receivers() {}
    virtual void corvala_get_patch_receivers_really() {}
    // Outputs the score's labels; the host decides how.
    virtual void corvala_getcues() {}
    virtual void notenumsend(int) {}
    virtual void midisend(int) {}
    virtual void midiflush(int) {}
    virtual void corvala_add_completion_string(const std::string&) {}

    // ---- senders: the hook of that outlet kind when the object has one ----
    void notenumsend();
    void temposend();
    // Nothing during a fast-forward.
    void midisend();
    void midiflush();
    void corvala_action_out_endbang();

    // Outlet kind name ("NOTENUM", "TEMPO", "MIDIOUT", ...) -> outlet number. Filled by
    // the host at creation, read only afterwards.
    std::map<std::string, int> outlet_map;
    // One routine per outlet, the index being the outlet number.
    using outlet_routine_t = void (corvala_callback::*)(int);
    std::vector<outlet_routine_t> outlet_routines;
    bool patch_receivers_request = false;

    const corvala_command_table& command_table() const { return commands_; }
    void init_internal_func_map();
    void finalize(corvala_core* core);
    void info(short) const {}

protected:
    corvala_command_table commands_;

private:
    bool outlet(const char* kind, int& number) const;
};
