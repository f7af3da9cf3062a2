// The running instance of a "whenever": it observes every variable its condition reads
// and, each time one of them is assigned, evaluates the condition and fires the body when
// it holds. It outlives its creator: only its end clause, a kill or a kill-all end it.
#pragma once

#include "RunTime/Execution/exec.h"

#include <cstdint>

class WhenAction;

class exec_when final : public CorvTimer {
public:
    // A body that assigns what its own condition reads wakes the reaction again inside
    // its firing; with "@override" nothing else stops that recursion before the stack.
    static constexpr int max_nested_wakes = 64;

    // Creates, attaches and completes an instance: its number, or 0 when it is gone. With
    // `immediate` the condition is evaluated once at creation.
    static exe_id_t make(corvala_core* core, WhenAction& when, double date, double delay,
                         duration_type unit, bool immediate);
    ~exec_when() override;

    void callback(var_management* var) override;
    bool eternal() const override { return true; }
    const char* kind_label() const override { return "exec_when:"; }

    // How many times the body was fired.
    std::uint64_t firings() const { return firings_; }

private:
    exec_when(corvala_core* core, WhenAction& when, double date, double delay, duration_type unit);
    void start(bool immediate);
    // True when the body already fired in the present logical instant.
    bool fired_in_this_instant() const;

    WhenAction* when_;
    bool override_attr_;
    double trigger_date_ = -1.0;
    double trigger_position_ = -1.0;
    std::int64_t trigger_instant_ = -666;
    std::int64_t trigger_event_ = -1;
    std::uint64_t firings_ = 0;
    int nesting_ = 0;
};
