// The running instance of a group: it walks the group's children in order, waits each
// child's delay in its scope, fires the child when its date comes and ends after the
// last one. Each instance has its own copy of the group's local variables.
#pragma once

#include "RunTime/Execution/exec.h"
#include "Tree/SyntacticPosition.h"

#include <cstdint>
#include <vector>

class Action;
class Gfwd;

class exec_group final : public CorvTimer {
public:
    // Creates, starts and completes an instance; its number, or 0 when it is already
    // gone. An empty mask fires every child; a cleared bit skips its child and its delay.
    static exe_id_t make(corvala_core* core, Gfwd& group, double date, double delay,
                         duration_type unit, Exe_RunMode mode, const std::vector<bool>& mask,
                         ProcDefinition* proc_def);
    ~exec_group() override;
    // One is made and freed for every group fired: the blocks are kept.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    void callback(var_management* var) override;
    void callback_held(var_management* var) override;
    void callback_late(var_management* var) override;
    void cancel_action(const std::string& name, const yy::location& loc) override;
    Environment* local_var() override { return local_env_; }
    const char* kind_label() const override { return "exe_group:"; }

    Gfwd* group() const { return group_; }
    std::size_t next_child() const { return cursor_.next; }

private:
    exec_group(corvala_core* core, Gfwd& group, double date, double delay, duration_type unit,
               const std::vector<bool>& mask, ProcDefinition* proc_def);
    void build_env();
    void start();
    // Advances to the next child: false (and the instance ended) when there is none.
    bool compute_next_delay(double& out);
    // The steps on time from the current child, the instance held by the caller.
    void run_steps();
    // Asks for the next child's place in the children, which the step reads once the child
    // under way has fired, and, when that next child fires in the same step (its delay a
    // written zero), for the lines its firing reads and the next one's first; only its
    // entry's line is read, which the step reads anyway.
    void prefetch_ahead() const;
    double child_delay(std::size_t i) const;
    duration_type child_unit(std::size_t i) const;

    bool fires(std::size_t i) const {
        if (i >= cursor_.count) return false;
        return cursor_.count <= 64 ? (cursor_.small_mask >> i) & 1u : large_mask_[i];
    }
    void skip(std::size_t i);
    // A load that renumbered or re-dated the children while the instance waited: the
    // group's copy is made again before a step reads it.
    void follow_child_steps() {
        if (cursor_.generation != child_step_generation.load(std::memory_order_relaxed))
            take_child_steps();
    }
    void take_child_steps();

    // The group's children (fixed when it is built, so a step reads them without the
    // group), the next one and which fire are the instance's cursor (`cursor_`); the mask
    // is kept in the instance up to 64 children, so that a start allocates nothing for it.
    Gfwd* group_;
    Environment* local_env_ = nullptr;
    std::vector<bool> large_mask_;
};
