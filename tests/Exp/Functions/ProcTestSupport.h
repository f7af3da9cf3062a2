// A test-only process definition: its instances are plain running instances that record
// how they were started, and live until the test ends them.
#pragma once

#include "Exp/Functions/FunctionTestSupport.h"

#include "RunTime/Execution/exec.h"
#include "Tree/Proc.h"

#include <memory>
#include <vector>

namespace pt {

// Takes ownership of the default expressions and deletes them with itself, so each must be
// allocated with new and not be shared.
struct TestProc : ProcDefinition {
    TestProc(GlobalEnvironment* env, const std::string& name, int n,
             std::vector<Expression*> defaults_ = {}, bool object = false)
        : ProcDefinition(env, name, n), defaults(std::move(defaults_)), object_(object) {}
    ~TestProc() override {
        for (Expression* e : defaults)
            delete e;
    }
    // Only records the start: the run mode and both actions are ignored, and no body is run.
    unsigned long execute(_param_t& args, double date, double delay, duration_type unit,
                          Exe_RunMode, Action*, Action*) override {
        auto exe = SharedPtr<CorvTimer>(new CorvTimer(core));
        exe->set_proc(this);
        exe->launch_date = date;
        // Keeps the values apart from the pack, which belongs to the caller.
        std::vector<Value> got;
        for (size_t i = 0; i < args.size(); ++i)
            got.push_back(args[i]);
        starts.push_back({got, date, delay, unit});
        // This reference keeps the instance alive after the return, when the caller holds only its
        // number.
        running.push_back(exe);
        return exe->uid();
    }
    int nb_defaults() const override { return static_cast<int>(defaults.size()); }
    Expression* default_val(int i) const override {
        // Defaults belong to the last parameters. With three parameters and one default, position
        // 2 gives k = 0, while position 1 gives -1 and so null.
        const int k = i - (nb_params - nb_defaults());
        return k >= 0 && k < nb_defaults() ? defaults[static_cast<size_t>(k)] : nullptr;
    }
    ProcDefinition* is_obj_instance() const override {
        return object_ ? const_cast<TestProc*>(this) : nullptr;
    }
    struct start_t {
        std::vector<Value> args;
        double date, delay;
        duration_type unit;
    };
    std::vector<start_t> starts;
    std::vector<SharedPtr<CorvTimer>> running;
    std::vector<Expression*> defaults;
    bool object_;
};

} // namespace pt
