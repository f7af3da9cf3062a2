// The callback facet of the core: the hooks by which the core reaches its host (outlets,
// MIDI, the patch's receivers), the outlet map and routines the host fills at creation,
// the senders that look an outlet up by its kind name, and the command table. The base
// bodies do nothing, so the core runs without a host; the host class overrides them.
#pragma once

#include "RunTime/Core/CommandTable.h"
#include "RunTime/Core/CorvalaForward.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class sampling_nim_t;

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
    // The words of the text to the editor's completion list.
    virtual void corvala_add_completion_string(const std::string& text);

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

    // ---- sampling getters for a host that polls a map ----
    // After the first request of a kind, the end of every logical instant refreshes the
    // record and a request evaluates it without the environment lock. Names without a
    // leading "$" get one; without a loaded score every getter answers -1 (or (0, -1)).
    static constexpr const char* nim_var_ios = "$nim";
    static constexpr const char* exe_var_ios = "$exe_pv";
    double get_nim_speed(double step, std::string& nim_var, std::string& exe_var, bool mode) const;
    std::pair<double, double> get_nim_pos_and_speed(double step, std::string& nim_var,
                                                    std::string& exe_var, bool mode) const;
    double get_nim_val(std::string& nim_var, std::string& exe_var) const;
    double get_nim_speed_simplified(double step, bool mode) const;
    std::pair<double, double> get_nim_pos_and_speed(double step, bool mode) const;
    double get_nim_val_simplified() const;
    double get_exe_pos(double date, std::string& exe_var) const;
    double get_nim_val_init(double date, std::string& nim_var) const;
    // Stamps the record's last value date (the facet's record when none is given): the
    // wall-clock time less the scheduler's lateness at its last wake-up while time runs
    // normally, else -1. Answers the date.
    double compute_last_val_date(sampling_nim_t* r = nullptr) const;
    static void callback_sti_get_nim_speed(corvala_core* core);
    static void callback_sti_get_nim_pos_and_speed(corvala_core* core);
    static void callback_sti_get_nim_val(corvala_core* core);
    // Drops the record; the environment's reset calls it under the lock. A request in
    // progress keeps the record it holds until it answers.
    void reset_sampling_nim() const;
    std::shared_ptr<sampling_nim_t> sampling_record() const { return sampling_.load(); }

protected:
    corvala_command_table commands_;

private:
    bool outlet(const char* kind, int& number) const;

    enum sampling_kind { SAMPLE_SPEED, SAMPLE_VAL, SAMPLE_POS_AND_SPEED, SAMPLE_KINDS };
    // The end-of-instant registry is changed under the environment lock only; these flags
    // tell a request which kinds run without reading it.
    mutable std::atomic<bool> sampling_running_[SAMPLE_KINDS] = {};
    mutable std::atomic<std::shared_ptr<sampling_nim_t>> sampling_;
    bool no_score_for(const char* getter, int key, sampling_kind kind) const;
    // The record of a first request: made when there is none, names and step set, then
    // filled as an instant of its own and its end-of-instant function registered.
    std::shared_ptr<sampling_nim_t> first_request(double step, const std::string& nim_var,
                                                  const std::string& exe_var, int key,
                                                  sampling_kind kind) const;
    static void refresh_from_instant(corvala_core* core, bool static_context);
};
