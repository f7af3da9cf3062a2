// Scheduling control and queries of the running instances from a score.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/Trace.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Bloc.h"
#include "Tree/Event.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>
#include <sched.h>
#include <thread>

// ---- giving the lock up for a while ----

Yield::Yield(ScoreEnvironment* env) : PredefinedFunction(env, "@_yield", 0, false) {}

// Hands back whatever integer yield_env_lock returns, or 0 when there is no environment; in that
// last case sched_yield is not called either.
Value Yield::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const int released = env ? env->yield_env_lock([] { sched_yield(); }) : 0;
    return IntValue(released);
}

Sleep::Sleep(ScoreEnvironment* env) : PredefinedFunction(env, "@_sleep", 1, false) {}

// The argument is in seconds and its sign does not change the length of the sleep: -0.25 sleeps
// 250000 microseconds, like 0.25, but also writes a trace line. The value returned is the argument
// as given, sign included.
Value Sleep::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (!args[0].is_numeric()) {
        CORVALA_ERROR("%s: bad argument type: expect numeric, got %s", name().c_str(),
                      args[0]->kindname());
        return Value();
    }
    const double t = args[0]->get_double();
    // Rounded to whole microseconds: 1.5 gives 1500000, while 0.0000004 gives 0 and so no sleep at
    // all.
    const double micros = std::round(std::fabs(t) * 1000000.0);
    // The bound is the first microsecond count whose nanoseconds overflow a signed 64-bit integer:
    // 9223372036854775 times 1000 still fits, one more does not. The comparison is made on the
    // double, before the cast, because converting a double too large for the integer type is
    // undefined.
    const unsigned long long u = micros >= 9223372036854776.0
                                     ? 9223372036854776ULL
                                     : static_cast<unsigned long long>(micros);
    // Only a negative argument gets this trace. The division truncates, so 1500 microseconds are
    // reported as 1 milliseconds. The hold ends with this block, before the wait begins.
    if (t < 0) {
        Trace::Protect hold;
        std::cerr << "# sleeeeeep for " << u / 1000 << " milliseconds" << std::endl;
    }
    // One wait serves both paths below. It takes u by value and reads nothing of the environment,
    // so it can run while the lock is given up.
    const auto wait = [u] {
        if (u == 0) return;
        // A capped count must not be multiplied, since the product would not fit; it becomes the
        // longest span nanoseconds can express.
        const std::chrono::nanoseconds span(u >= 9223372036854776ULL
                                                ? std::chrono::nanoseconds::max().count()
                                                : static_cast<long long>(u * 1000ULL));
        std::this_thread::sleep_for(span);
    };
    // Without an environment there is no lock to give up, so the wait runs directly and the call
    // still lasts as long as asked.
    if (env)
        env->yield_env_lock(wait);
    else
        wait();
    return FloatValue(t);
}

Terminate::Terminate(ScoreEnvironment* env) : PredefinedFunction(env, "@_terminate", 0, false) {}

// Ends the process as an uncaught exception would: nothing is cleaned up.
Value Terminate::apply(_param_t&) const {
    // The arguments are not examined in this body, so it has no early return. std::terminate does
    // not come back, which is why no Value is returned.
    std::terminate();
}

// ---- running instances ----

GetPriority::GetPriority(ScoreEnvironment* env) : PredefinedFunction(env, "@priority", 0, false) {}

// Answers with a pair, the priority then the uid of the instance now executing. A call made while
// no instance is current gets an empty Value rather than an error.
Value GetPriority::apply(_param_t& args) const {
    if (args.size() != 0) {
        CORVALA_ERROR("Bad arguments number in @priority call (0 expected, %zu provided) [sfp1]",
                      args.size());
        return Value();
    }
    corvala_core* core = env ? env->core() : nullptr;
    SharedPtr<CorvTimer> exe = core ? core->current_exe() : nullptr;
    if (!exe) return Value();
    return new_tab({IntValue(exe->priority()), IntValue(static_cast<long>(exe->uid()))});
}

// The name is a parameter because ActiveNumber derives from this class and passes its own, which
// then shows in the errors of get_proc_from_name.
ActiveExe::ActiveExe(ScoreEnvironment* env, const std::string& name)
    : PredefinedFunction(env, name, -1, false) {}

// A null result means either a value of the wrong kind, which is reported here, or a name that was
// not found, which is not reported. The callers turn both into an empty Value.
ProcDefinition* ActiveExe::get_proc_from_name(const Value& v) const {
    if (const ProcValue* p = v->as<ProcValue>()) return p->val.definition();
    if (!v->is<StringValue>() && !v->is<SymbValue>()) {
        CORVALA_ERROR("%s: string or proc (obj) value expected, got: %s [sf4b]", name().c_str(),
                      v->kindname());
        return nullptr;
    }
    const std::string s = v->get_ustring();
    if (s.empty() || !env) return nullptr;
    // Letter case is ignored for the three letters of the prefix only, so "OBJ::p" passes too. The
    // lookup that follows still receives the string as it was written.
    const auto starts_obj = [&s] {
        if (s.size() < 5) return false;
        for (int i = 0; i < 3; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != "obj"[i]) return false;
        return s.compare(3, 2, "::") == 0;
    };
    // A name that already carries a prefix is tried unchanged first; the bare "::" is too short to
    // count. A plain "p" skips this and is looked up as "::p", then as "obj::p", so when both
    // exist the "::" one wins.
    if ((s.size() >= 3 && s.compare(0, 2, "::") == 0) || starts_obj())
        if (ProcDefinition* p = env->get_proc(s)) return p;
    if (ProcDefinition* p = env->get_proc("::" + s)) return p;
    return env->get_proc("obj::" + s);
}

Value ActiveExe::apply(_param_t& args) const {
    if (!env) return Value();
    data_tab_t out;
    if (args.size() == 0) {
        for (const SharedPtr<CorvTimer>& exe : full_env(env)->live_instances())
            out.push_back(ExeValue(exe->uid()));
        return new_tab(std::move(out));
    }
    // An exe argument works as a test of life: the tab holds that exe if its uid is still found
    // and is empty otherwise, without any error.
    if (const ExeValue* e = args[0]->as<ExeValue>()) {
        if (env->find_exeuid(e->val)) out.push_back(ExeValue(e->val));
        return new_tab(std::move(out));
    }
    ProcDefinition* proc = get_proc_from_name(args[0]);
    if (!proc) return Value();
    // A known proc with no live instance gives an empty tab, whereas an unknown name has already
    // returned an empty Value above. Instances are matched by the address of their definition, not
    // by name.
    for (const SharedPtr<CorvTimer>& exe : full_env(env)->live_instances())
        if (exe->proc == proc) out.push_back(ExeValue(exe->uid()));
    return new_tab(std::move(out));
}

ActiveNumber::ActiveNumber(ScoreEnvironment* env) : ActiveExe(env, "@number_active") {}

// Counts what ActiveExe::apply would list, without building the tab. An exe argument is not
// accepted here: it goes to get_proc_from_name, which reports it as neither string nor proc.
Value ActiveNumber::apply(_param_t& args) const {
    if (!env) return Value();
    if (args.size() == 0) return IntValue(static_cast<long>(full_env(env)->live_count()));
    ProcDefinition* proc = get_proc_from_name(args[0]);
    if (!proc) return Value();
    long n = 0;
    for (const SharedPtr<CorvTimer>& exe : full_env(env)->live_instances())
        if (exe->proc == proc) ++n;
    return IntValue(n);
}

ParentExe::ParentExe(ScoreEnvironment* env) : PredefinedFunction(env, "@exe_parent", 1, false) {}

Value ParentExe::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const ExeValue* e = args[0]->as<ExeValue>();
    if (!e) {
        CORVALA_ERROR("@exe_parent: bad argument: exe expected, got: %s [sf5b]",
                      args[0]->kindname());
        return Value();
    }
    SharedPtr<CorvTimer> exe = env ? env->find_exeuid(e->val) : nullptr;
    // A dead exe and a live one without a parent give the same empty Value, so a score cannot tell
    // them apart from this result.
    if (!exe || !exe->parent_instance()) return Value();
    return ExeValue(exe->parent_instance()->uid());
}

ExeChildOf::ExeChildOf(ScoreEnvironment* env)
    : PredefinedFunction(env, "@exe_child_of", 2, false) {}

// The second argument is first turned into a predicate, then the chain of parents is walked once
// with it. A dead exe on either side gives an empty Value, which is not the same answer as false.
Value ExeChildOf::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const ExeValue* e = args[0]->as<ExeValue>();
    if (!e) {
        CORVALA_ERROR("@exe_child_of: bad first argument: exe expected, got: %s [sf5d]",
                      args[0]->kindname());
        return Value();
    }
    SharedPtr<CorvTimer> exe = env ? env->find_exeuid(e->val) : nullptr;
    if (!exe) return Value();
    const TaggedValue& x = args[1].forget();
    std::function<bool(const CorvTimer&)> matches;
    if (const ExeValue* other = x.as<ExeValue>()) {
        // env needs no test here: exe could not have been found without it.
        SharedPtr<CorvTimer> target = env->find_exeuid(other->val);
        if (!target) return Value();
        const CorvTimer* t = target.get();
        // Only the address is compared and t is never dereferenced, because target gives up its
        // own hold at the end of this branch.
        matches = [t](const CorvTimer& c) { return &c == t; };
    } else if (const ProcValue* p = x.as<ProcValue>()) {
        ProcDefinition* proc = p->val.definition();
        if (!proc) {
            CORVALA_ERROR("@exe_child_of: bad second argument: unknown proc '%s' [sf5f]",
                          p->val.uid.str().c_str());
            return Value();
        }
        matches = [proc](const CorvTimer& c) { return c.proc == proc; };
    } else if (const StringValue* s = x.as<StringValue>()) {
        const std::string wanted = s->get_ustring();
        // The string may match the name of the instance's action or that of its proc. It is
        // compared as written, with none of the prefixes that get_proc_from_name would try.
        matches = [wanted](const CorvTimer& c) {
            if (c.action && c.action->name.str() == wanted) return true;
            return c.proc && c.proc->name == wanted;
        };
    } else {
        CORVALA_ERROR(
            "@exe_child_of: bad second argument: exe/proc/string expected, got: %s [sf5e]",
            x.kindname());
        return Value();
    }
    // The walk starts at the exe itself, so an exe counts as its own child. With C launched by B
    // and B by A, it tests C, B, then A, and stops at the first match; a null parent ends it with
    // false.
    for (SharedPtr<CorvTimer> c = exe; c; c = c->parent_instance())
        if (matches(*c)) return BoolValue(true);
    return BoolValue(false);
}

// ---- durations ----

SpecifiedDuration::SpecifiedDuration(ScoreEnvironment* env)
    : PredefinedFunction(env, "@specified_duration", 1, false) {}

Value SpecifiedDuration::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const TaggedValue& v = args[0].forget();
    // The score may be null. Labels are then skipped, but procs and exes can still be resolved.
    const Score* score = env && env->core() ? env->core()->get_score() : nullptr;
    // The order of the lookups decides when a name is shared: action label, then proc, then event
    // label. If a group and an event are both called "intro", the group's duration is returned.
    if (v.is<StringValue>() || v.is<SymbValue>()) {
        const std::string s = v.get_ustring();
        if (score) {
            auto a = score->action_labels.find(s);
            if (a != score->action_labels.end() && a->second)
                return FloatValue(a->second->specified_duration());
        }
        if (ProcDefinition* p = env ? env->get_proc(s) : nullptr)
            return FloatValue(p->specified_duration());
        if (score) {
            auto e = score->event_labels.find(s);
            if (e != score->event_labels.end() && e->second.event)
                return FloatValue(e->second.event->beat_duration());
        }
        CORVALA_ERROR("@group_duration: bad argument: string '%s' does not name a group nor a "
                      "proc nor an event [gd2]",
                      s.c_str());
        return Value();
    }
    if (const ProcValue* p = v.as<ProcValue>()) {
        if (ProcDefinition* proc = p->val.definition())
            return FloatValue(proc->specified_duration());
        CORVALA_ERROR("Bad argument in @group_duration: unknown proc '%s' [gd3]",
                      p->val.uid.str().c_str());
        return Value();
    }
    if (const ExeValue* e = v.as<ExeValue>()) {
        SharedPtr<CorvTimer> exe = env ? env->find_exeuid(e->val) : nullptr;
        // A live instance without an action has the duration 0.0; only an exe that is no longer
        // found is an error.
        if (exe) return FloatValue(exe->action ? exe->action->specified_duration() : 0.0);
        CORVALA_ERROR("Bad argument in @group_duration: dead exe [gd4]");
        return Value();
    }
    CORVALA_ERROR("Bad argument in @group_duration: cannot handle %s [gd5]", v.kindname());
    return Value();
}

ScoreDuration::ScoreDuration(ScoreEnvironment* env)
    : PredefinedFunction(env, "@score_duration", 0, false) {}

// The end of the last event is the length of the score: a last event with beatcum 12.0 and
// beat_duration 1.5 gives 13.5. A missing or empty score gives 0.0, so the result stays numeric.
Value ScoreDuration::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const Score* score = env && env->core() ? env->core()->get_score() : nullptr;
    if (!score || score->events().empty()) return FloatValue(0.0);
    const Event* last = score->events().back();
    return FloatValue(last->beatcum() + last->beat_duration());
}

// ---- the transport and the message batch ----

ExecutionModeStatus::ExecutionModeStatus(ScoreEnvironment* env, const std::string& name,
                                         predicate_t p)
    : PredefinedFunction(env, name, 0, false), predicate(p) {}

// The question asked is the member function stored at construction, so this one body serves
// whatever name and predicate it was built with. Without a core the answer is false, not an empty
// Value.
Value ExecutionModeStatus::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    if (!core) return BoolValue(false);
    const corvala_transport& transport = *core;
    return BoolValue((transport.*predicate)());
}

MaxMessages::MaxMessages(ScoreEnvironment* env)
    : PredefinedFunction(env, "@set_max_message_sent_instantaneously", 1, false) {}

// Returns the limit in force before the call: with 100 in force, passing 200 returns 100 and
// leaves 200. Passing 0 reads the limit without changing it.
Value MaxMessages::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (bad_arg_type(IntName::tag, args[0], 0, "")) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    if (!core) return Value();
    const long previous = static_cast<long>(core->max_messages_in_batch);
    const long n = args[0]->get_int();
    // The test also keeps a negative number from turning into a huge unsigned limit.
    if (n > 0) core->max_messages_in_batch = static_cast<size_t>(n);
    return IntValue(previous);
}
