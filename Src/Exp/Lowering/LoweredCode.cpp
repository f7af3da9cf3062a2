#include "Exp/Lowering/LoweredCode.h"

#include "Base/ExecutionState.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/Function.h"
#include "Exp/Functions/FunctionBody.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/ValueOperators.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace lowering {

namespace {

// The small helpers of the steps: inlined, so that a step is one call. Not without
// optimisation: there the inlined locals would swell every step's frame (the sanitizers
// pad each one), and the stack is only tested at calls.
#if defined(__OPTIMIZE__)
#define LOWERED_INLINE [[gnu::always_inline]] inline
#else
#define LOWERED_INLINE inline
#endif

// Trees deeper than this are left to the tree evaluator below that depth: lowering must
// not need more stack than evaluating, and a lowered step's frame is larger than a node's.
constexpr int max_lowering_depth = 200;

// Children are read as pointers whether their slot is a raw pointer or an owner.
template <class P>
const Expression* part(const P& p) {
    if constexpr (std::is_pointer_v<P>)
        return p;
    else
        return p.get();
}

Value run(const Step* s, const Frame& f) {
    return s ? s->run(*s, f) : Value();
}

Value tree_step(const Step& s, const Frame&) {
    return s.tree->eval();
}

// The tree's `LastExpressionScope` on the state the frame carries.
class Located {
public:
    Located(ExecutionState& state, const Expression* e)
        : state_(state), previous_(state.last_expression) {
        state.last_expression = e;
    }
    ~Located() { state_.last_expression = previous_; }
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;

private:
    ExecutionState& state_;
    const Expression* previous_;
};

// The frame `depth` blocks out.
LOWERED_INLINE const Frame* frame_at(const Frame& f, int depth) {
    const Frame* p = &f;
    for (; depth > 0 && p; --depth)
        p = p->outer;
    return p;
}

// The cell of a parameter in its frame's pack, or null when the pack is not there.
LOWERED_INLINE Value* parameter_cell(const Step& s, const Frame& f) {
    const Frame* p = s.depth ? frame_at(f, s.depth) : &f;
    if (p && p->args && static_cast<std::size_t>(s.n) < p->args->size())
        return &(*p->args)[static_cast<std::size_t>(s.n)];
    return nullptr;
}

Value constant_step(const Step& s, const Frame&) {
    return s.constant;
}

Value parameter_step(const Step& s, const Frame& f) {
    if (f.args && static_cast<std::size_t>(s.n) < f.args->size())
        return (*f.args)[static_cast<std::size_t>(s.n)];
    return s.tree->eval();
}

Value outer_parameter_step(const Step& s, const Frame& f) {
    if (const Value* v = parameter_cell(s, f)) return *v;
    return s.tree->eval();
}

// The record of a plain global variable, found by its index when the frame has changed
// since the step last found it; null when the tree must decide (and report).
[[gnu::noinline]] var_management* find_global(const Step& s, std::uint64_t generation) {
    Environment* env = s.globals;
    const auto index = static_cast<std::size_t>(s.variable->index);
    if (index >= env->size()) return nullptr;
    var_management* vm = &env->get_vm(index);
    s.generation.store(0, std::memory_order_relaxed);
    s.record.store(vm, std::memory_order_relaxed);
    s.generation.store(generation, std::memory_order_release);
    return vm;
}

LOWERED_INLINE var_management* global_record(const Step& s) {
    const std::uint64_t g = s.globals->generation();
    if (s.generation.load(std::memory_order_acquire) == g)
        return s.record.load(std::memory_order_relaxed);
    return find_global(s, g);
}

// The current cell of a global variable that holds a value, read as the tree reads it
// (the location recorded); null when the tree's road must answer.
LOWERED_INLINE const Value* global_cell(const Step& s, const Frame& f) {
    f.state->last_localisation = *s.where;
    var_management* vm = global_record(s);
    if (!vm || vm->never_set()) return nullptr;
    return &vm->current();
}

Value global_step(const Step& s, const Frame& f) {
    if (const Value* v = global_cell(s, f)) return *v;
    var_management* vm = global_record(s);
    if (!vm) return s.variable->eval();
    return vm->env->get_unitialized_var(*vm, 0, true);
}

// The cell a parameter or a constant step would copy, read in place: neither has an
// effect, so reading them in place answers what running them answers. Null for any other
// step.
LOWERED_INLINE const Value* peek(const Step& s, const Frame& f) {
    if (s.run == &constant_step) return &s.constant;
    if (s.run == &parameter_step) {
        if (f.args && static_cast<std::size_t>(s.n) < f.args->size())
            return &(*f.args)[static_cast<std::size_t>(s.n)];
        return nullptr;
    }
    if (s.run == &outer_parameter_step) return parameter_cell(s, f);
    if (s.run == &global_step) return global_cell(s, f);
    return nullptr;
}

// What a step answers; one that reads a parameter, a constant or a global is read in
// place, its cell copied straight into the answer.
LOWERED_INLINE Value operand_value(const Step& s, const Frame& f) {
    if (const Value* p = peek(s, f)) return *p;
    return s.run(s, f);
}

// The class word of Ints: comparing a cell's first word with it is the shortest test.
LOWERED_INLINE const void* class_word_of(const TaggedValue& v) {
    const void* word;
    std::memcpy(&word, static_cast<const void*>(&v), sizeof word);
    return word;
}
// An Int's constructor has no effect beyond its words, so this is safe at start-up.
const void* const int_class_word = class_word_of(IntValue(0));

LOWERED_INLINE bool holds_int(const Value& v) {
    return class_word_of(v.forget()) == int_class_word;
}

LOWERED_INLINE long int_of(const Value& v) {
    return static_cast<const IntValue&>(v.forget()).val;
}

// An operand read in place as its operator's step records it, or null.
LOWERED_INLINE const Value* operand(const Value* fixed, long position, const Frame& f) {
    if (fixed) return fixed;
    if (position >= 0 && f.args && static_cast<std::size_t>(position) < f.args->size())
        return f.args->values() + position;
    return nullptr;
}

// Two Ints read in place, when both operands can be.
LOWERED_INLINE bool peek_ints(const Step& s, const Frame& f, long& a, long& b) {
    const Value* l = operand(s.fixed_a, s.position_a, f);
    if (!l) l = peek(*s.a, f);
    if (!l || !holds_int(*l)) return false;
    const Value* r = operand(s.fixed_b, s.position_b, f);
    if (!r) r = peek(*s.b, f);
    if (!r || !holds_int(*r)) return false;
    a = int_of(*l);
    b = int_of(*r);
    return true;
}

// Records where an operator's operand is read in place, when it can be.
void describe(const Step* operand_step, const Value*& fixed, long& position) {
    if (!operand_step) return;
    if (operand_step->run == &constant_step) fixed = &operand_step->constant;
    if (operand_step->run == &parameter_step) position = operand_step->n;
}

// Writes an Int into a cell without building a cell first: an Int is changed in place,
// another plain kind (nothing to release) is overwritten.
LOWERED_INLINE void put_int(Value& cell, long r) {
    if (holds_int(cell)) {
        static_cast<IntValue&>(cell.forget()).val = r;
        return;
    }
    if (Value::plain_tag(cell.auto_tag())) {
        ::new (static_cast<void*>(&cell.forget())) IntValue(r);
        return;
    }
    cell = IntValue(r);
}

// "+", "-" and "*" of two Ints: wrapping, never a report.
LOWERED_INLINE bool wrapping_op(long op) {
    return op == BINOP_PLUS || op == BINOP_MINUS || op == BINOP_MULT;
}

LOWERED_INLINE long wrapping(long op, long a, long b) {
    long r;
    if (op == BINOP_PLUS)
        __builtin_add_overflow(a, b, &r);
    else if (op == BINOP_MINUS)
        __builtin_sub_overflow(a, b, &r);
    else
        __builtin_mul_overflow(a, b, &r);
    return r;
}

Value unary_step(const Step& s, const Frame& f) {
    Located record(*f.state, s.tree);
    Value v = s.a->run(*s.a, f);
    return v->execute(static_cast<e_monop>(s.n));
}

Value logical_step(const Step& s, const Frame& f) {
    Value l = s.a->run(*s.a, f);
    const bool t = l->get_bool();
    if (s.n == BINOP_OR && t) return BoolValue(true);
    if (s.n == BINOP_AND && !t) return BoolValue(false);
    return BoolValue(s.b->run(*s.b, f)->get_bool());
}

Value binary_step(const Step& s, const Frame& f) {
    const auto op = static_cast<e_binop>(s.n);
    if (long a, b; peek_ints(s, f, a, b)) {
        if (wrapping_op(op)) return IntValue(wrapping(op, a, b));
        if (int_arithmetic(op)) return IntValue(execute_iop(op, a, b));
        if (bool t; compare_ints(op, a, b, t)) return BoolValue(t);
    }
    Value l = s.a->run(*s.a, f);
    Value r = s.b->run(*s.b, f);
    if (holds_int(l) && holds_int(r)) {
        const long a = int_of(l);
        const long b = int_of(r);
        if (int_arithmetic(op)) return IntValue(execute_iop(op, a, b));
        if (bool t; compare_ints(op, a, b, t)) return BoolValue(t);
    }
    if (is_arithmetic(op)) return l->execute(op, r);
    return execute_rel(op, l, r);
}

// The truth of a condition; a comparison of two Ints read in place makes no Bool.
LOWERED_INLINE bool truth(const Step* s, const Frame& f) {
    if (!s) return false;
    long a, b;
    bool t;
    if (s->run == &binary_step && peek_ints(*s, f, a, b) &&
        compare_ints(static_cast<e_binop>(s->n), a, b, t))
        return t;
    return s->run(*s, f)->get_bool();
}

Value if_step(const Step& s, const Frame& f) {
    Located record(*f.state, s.tree);
    const bool t = truth(s.a, f);
    return run(t ? s.b : s.c, f);
}

// The values of all but the last element are dropped where they are made: moving a cell
// just built costs a stalled load of its words.
Value seq_step(const Step& s, const Frame& f) {
    const std::size_t n = s.list.size();
    if (n == 0) return Value();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        Value v = run(s.list[i], f);
        if (UserFunction::return_pending) return v;
    }
    return run(s.list[n - 1], f);
}

Value run_counted_loop(const Step& s, const Frame& f) {
    Value n = run(s.c, f);
    if (!n.is_numeric()) {
        CORVALA_ERROR("Loop in function: during is not a number, got %s", n->kindname());
        return Value();
    }
    for (long k = 0, end = n->get_int(); k < end; ++k)
        if (s.a) {
            Value v = s.a->run(*s.a, f);
            if (UserFunction::return_pending) return v;
        }
    return Value();
}

Value run_loop(const Step& s, const Frame& f) {
    for (std::size_t k = 0;; ++k) {
        if (truth(s.b, f)) return Value();
        if (k >= LoopExpression::max_iterations) {
            CORVALA_ERROR("Loop in function: number of iterations is limited to %zu",
                          LoopExpression::max_iterations);
            return Value();
        }
        if (!s.a) continue;
        // A body that is a sequence runs its elements here, each stopping at a pending
        // return as the sequence would: one call less per pass.
        if (s.a->run == &seq_step) {
            for (const Step* x : s.a->list) {
                Value v = run(x, f);
                if (UserFunction::return_pending) return v;
            }
            continue;
        }
        Value v = s.a->run(*s.a, f);
        if (UserFunction::return_pending) return v;
    }
}

// The dates and event index of the last global write of the running loop that nothing
// can move in time (`keeps_time`): its later writes of unobserved variables take them
// rather than asking the instance for each. Only such a loop sets it, and no other code
// runs while it is set but the observers a write wakes, which run without it.
struct Stamp {
    bool valid = false;
    double now = 0.0;
    double rnow = 0.0;
    long event = 0;
};
constinit thread_local Stamp* loop_stamp = nullptr;

Value counted_loop_step(const Step& s, const Frame& f) {
    return run_counted_loop(s, f);
}

Value loop_step(const Step& s, const Frame& f) {
    return run_loop(s, f);
}

// The outermost loop that keeps the instance's time holds the stamp its writes share.
template <Value (*body)(const Step&, const Frame&)>
Value stamped(const Step& s, const Frame& f) {
    if (loop_stamp) return body(s, f);
    Stamp stamp;
    loop_stamp = &stamp;
    struct Done {
        ~Done() { loop_stamp = nullptr; }
    } done;
    return body(s, f);
}

Value kept_counted_loop_step(const Step& s, const Frame& f) {
    return stamped<&run_counted_loop>(s, f);
}

Value kept_loop_step(const Step& s, const Frame& f) {
    return stamped<&run_loop>(s, f);
}

Value return_step(const Step& s, const Frame& f) {
    const auto& r = static_cast<const ReturnExpression&>(*s.tree);
    Value v = run(s.a, f);
    if (!r.escaping) return v;
    if (f.state->return_catchers <= 0) return v;
    if (r.structured.load(std::memory_order_relaxed)) {
        UserFunction::return_pending = true;
        return v;
    }
    throw UserFunctionReturn(v);
}

// A return leaving its function: the value is made in place, then the pending return is
// raised (the value's own evaluation may have lowered it).
Value leave_with(const Step& operand, const Frame& f, const ReturnExpression& r) {
    Value v = operand_value(operand, f);
    if (!r.structured.load(std::memory_order_relaxed)) throw UserFunctionReturn(v);
    UserFunction::return_pending = true;
    return v;
}

// `if (c) { return x }` inside a sequence, with what follows it in the sequence as `c`:
// the conditional, the return and the sequence's test of a pending return in one step.
// The condition holds no structured return, so a false one leaves nothing pending.
Value early_exit_step(const Step& s, const Frame& f) {
    {
        Located record(*f.state, s.tree);
        if (truth(s.a, f)) {
            const auto& r = static_cast<const ReturnExpression&>(*s.list[0]->tree);
            if (r.escaping && f.state->return_catchers > 0) return leave_with(*s.b, f, r);
            // Not a leaving return: the sequence drops the conditional's value and goes on.
            (void)operand_value(*s.b, f);
        }
    }
    return run(s.c, f);
}

Value assign_parameter_step(const Step& s, const Frame& f) {
    Located scope(*f.state, s.tree);
    Value v = run(s.a, f);
    if (Value* cell = parameter_cell(s, f))
        *cell = v;
    else
        static_cast<const SimpleAssignment&>(*s.tree).target()->set_var(v);
    return v;
}

// `$x := $a + $b` (or "-", "*") on parameters and constants: when both are Ints nothing
// can report, so the node need not be recorded as the one being evaluated.
Value assign_parameter_wrapping_step(const Step& s, const Frame& f) {
    long a, b;
    if (f.args && static_cast<std::size_t>(s.n) < f.args->size() && peek_ints(*s.a, f, a, b)) {
        const long r = wrapping(s.a->n, a, b);
        put_int((*f.args)[static_cast<std::size_t>(s.n)], r);
        return IntValue(r);
    }
    return assign_parameter_step(s, f);
}

// Whether a write of the record can run nothing but the write: no observer to wake, no
// tempo variable whose scopes move with it.
LOWERED_INLINE bool writes_alone(const var_management& vm) {
    return !vm.observed() && !vm.tempo_var;
}

// Dates the write as the write before it in the loop: nothing between them can have moved
// the instance in time, and this one runs nothing else either.
LOWERED_INLINE bool dated_by_stamp(var_management& vm, const Value& v) {
    const Stamp* stamp = loop_stamp;
    if (!stamp || !stamp->valid || !writes_alone(vm)) return false;
    vm.h_insert(v.forget(), stamp->now, stamp->rnow, stamp->event);
    return true;
}

// A write the instance dates (through the record, or on the tree's road without one):
// its dates stand for the loop's next writes when it ran nothing else; otherwise they
// must be asked again. Observers run code of their own, without the loop's stamp.
[[gnu::noinline]] void dated_by_instance(const Step& s, var_management* vm, const Value& v) {
    Stamp* stamp = loop_stamp;
    const bool alone = vm && writes_alone(*vm);
    if (stamp) stamp->valid = false;
    loop_stamp = alone ? stamp : nullptr;
    if (vm)
        s.globals->set_record(*vm, v);
    else
        s.variable->set_var(v);
    loop_stamp = stamp;
    if (!stamp || !alone) return;
    const size_t at = vm->slot_of(0);
    stamp->now = vm->dates[at];
    stamp->rnow = vm->rdates[at];
    stamp->event = vm->last_event;
    stamp->valid = true;
}

// The value stored in the global: through its record when the step found it, on the
// tree's road otherwise.
LOWERED_INLINE void store_global(const Step& s, const Value& v) {
    var_management* vm = global_record(s);
    if (!vm || !dated_by_stamp(*vm, v)) dated_by_instance(s, vm, v);
}

// One return of one cell: the Int is made in the caller's answer, not copied there; a
// write the loop's stamp dates goes into the ring without a cell on the way.
LOWERED_INLINE Value stored_int(const Step& s, long x) {
    var_management* vm = global_record(s);
    if (const Stamp* stamp = loop_stamp; vm && stamp && stamp->valid && writes_alone(*vm)) {
        vm->h_insert_int(x, stamp->now, stamp->rnow, stamp->event);
        return IntValue(x);
    }
    // Outside a loop of the evaluator no stamp is kept: the Int goes into the ring in
    // place, dated by the instance.
    if (vm && !loop_stamp) {
        s.globals->set_record_int(*vm, x);
        return IntValue(x);
    }
    Value r = IntValue(x);
    dated_by_instance(s, vm, r);
    return r;
}

[[gnu::noinline]] Value assign_global_computed(const Step& s, const Frame& f) {
    Value v = run(s.a, f);
    store_global(s, v);
    return v;
}

Value assign_global_step(const Step& s, const Frame& f) {
    Located scope(*f.state, s.tree);
    return assign_global_computed(s, f);
}

// `$x := $a + $b` (or "-", "*") on Ints read in place: the Int is dated into the ring
// without a cell of its own on the way, and made once, in the answer.
Value assign_global_wrapping_step(const Step& s, const Frame& f) {
    Located scope(*f.state, s.tree);
    long a, b;
    if (!peek_ints(*s.a, f, a, b)) return assign_global_computed(s, f);
    return stored_int(s, wrapping(s.a->n, a, b));
}

Value assign_step(const Step& s, const Frame& f) {
    Located scope(*f.state, s.tree);
    Value v = run(s.a, f);
    if (const Var* target = static_cast<const SimpleAssignment&>(*s.tree).target())
        target->set_var(v);
    return v;
}

// A step and its frame, for the nodes that evaluate their parts through a callback.
struct CallContext {
    const Step& step;
    const Frame& frame;
};

// An argument goes straight into its cell when it is an Int operation on operands read
// in place, or such an operand itself; anything else runs as its step.
void fill_argument(Value& cell, const Step* arg, const Frame& f) {
    if (arg) {
        long a, b;
        if (arg->run == &binary_step && wrapping_op(arg->n) && peek_ints(*arg, f, a, b)) {
            put_int(cell, wrapping(arg->n, a, b));
            return;
        }
        if (const Value* v = peek(*arg, f)) {
            cell = *v;
            return;
        }
    }
    cell = run(arg, f);
}

// The order `CallExpression::eval_arguments` fixes.
void fill_arguments(const void* context, _param_t& pack) {
    const auto& c = *static_cast<const CallContext*>(context);
    const std::vector<const Step*>& args = c.step.list;
    const std::size_t n = args.size();
    if (n >= 1 && n <= 3) {
        for (std::size_t i = n; i > 0; --i)
            fill_argument(pack[i - 1], args[i - 1], c.frame);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            fill_argument(pack[i], args[i], c.frame);
    }
}

// The frame of a call of a user function: the located call, the nesting count and the
// return catcher, restored however the call ends.
class CallFrame {
public:
    CallFrame(ExecutionState& state, const Expression* call, bool located)
        : state_(state), previous_(state.last_expression), nesting_(state.nb_calls++) {
        if (located) state.last_expression = call;
        state.application_in_error = false;
    }
    ~CallFrame() {
        --state_.nb_calls;
        state_.last_expression = previous_;
    }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    bool refused() const {
        if (nesting_ >= CallExpression::max_nested_calls) return true;
        if (!state_.stack_limit) return stack_exhausted();
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < state_.stack_limit;
    }
    bool outermost() const { return nesting_ == 0; }

private:
    ExecutionState& state_;
    const Expression* previous_;
    long nesting_;
};

// The application of a user function on a pack filled here: its domain's interruption,
// its argument frame, its returns, and its lowered body run on the pack.
Value apply_lowered(const Step& s, const Frame& f, const UserFunction& fn,
                    const LoweredCode& code) {
    ExecutionState& state = *f.state;
    local_pack<> pack(s.list.size());
    const CallContext context{s, f};
    fill_arguments(&context, *pack);
    if (state.domain_env == fn.env && state.domain_index == fn.cpu_index && fn.env)
        fn.check_interruption();
    UserFunction::ArgsScope frame(&fn, &pack.get(), state);
    ReturnCatcher catcher(state);
    try {
        Value v = code.run(Frame{&pack.get(), &state, nullptr});
        UserFunction::return_pending = false;
        return v;
    } catch (UserFunctionReturn& r) {
        return std::move(r.value);
    }
}

// A failure that is not the language's own is reported and answers Undef, as the call's
// own evaluation does. A refused nested call unwinds to the outermost call, which answers
// Undef. The value is made in place: a result assigned after a handler of its own cost
// every call a move and a tenth of its instructions.
Value caught(const Step& s, const Frame& f, const UserFunction& fn, const LoweredCode& code,
             bool outermost) {
    try {
        return apply_lowered(s, f, fn, code);
    } catch (const UserFunctionReturn&) {
        throw;
    } catch (const FunctionDefinition::EvalInterruption&) {
        throw;
    } catch (const NestedCallsOverflow&) {
        if (!outermost) throw;
    } catch (const std::exception& e) {
        CORVALA_ERROR("Computation aborted: %s", e.what());
    } catch (...) {
        CORVALA_ERROR("Computation aborted: %s", "unknown failure");
    }
    return Value();
}

// A call refused (nested too deep, or too little stack left) reports once; the calls
// around it unwind silently.
[[gnu::noinline]] Value refused_call(const CallExpression& call, bool outermost) {
    call.stack_dump();
    if (!outermost) throw NestedCallsOverflow{};
    return Value();
}

// A call of a user function known when the call was bound, in one step: what
// `CallExpression::eval_filled` and `UserFunction::apply_on` do, with the same reports,
// without their layers. Any other call goes through the call's own evaluation.
Value call_step(const Step& s, const Frame& f) {
    const auto& call = static_cast<const CallExpression&>(*s.tree);
    const UserFunction* fn = call.optimized_user_function();
    const LoweredCode* code = fn ? fn->lowered_body() : nullptr;
    if (!code) {
        const CallContext context{s, f};
        return call.eval_filled(&fill_arguments, &context, *f.state);
    }
    ExecutionState& state = *f.state;
    CallFrame frame(state, &call, s.depth != 0);
    Value result = frame.refused() ? refused_call(call, frame.outermost())
                                   : caught(s, f, *fn, *code, frame.outermost());
    if (state.application_in_error) {
        state.application_in_error = false;
        if (state.last_expression)
            error_location("bad application", state.last_expression->scloc());
    }
    return result;
}

// The block's frame is filled in order by its initial values, each seeing those before
// it, as `UserFunction::letapply` does; the block's function is installed for the tree
// steps inside that look their parameters up.
Value block_step(const Step& s, const Frame& f) {
    const UserFunction& block = *s.function;
    local_pack<> fresh(static_cast<std::size_t>(block.arity));
    UserFunction::ArgsScope scope(&block, &fresh.get(), *f.state);
    const Frame inner{&fresh.get(), f.state, &f};
    for (std::size_t i = 0; i < s.list.size() && i < fresh->size(); ++i) {
        Value v = run(s.list[i], inner);
        (*fresh)[i] = std::move(v);
    }
    return run(s.a, inner);
}

Value switch_step(const Step& s, const Frame& f) {
    const std::size_t n = s.list.size();
    if (!s.a) {
        for (std::size_t i = 0; i < n; ++i)
            if (truth(s.list[i], f)) return run(s.list2[i], f);
        return Value();
    }
    Value selector = s.a->run(*s.a, f);
    for (std::size_t i = 0; i < n; ++i) {
        if (!s.list[i]) continue;
        if (SwitchExpression::matches(s.list[i]->run(*s.list[i], f), selector))
            return run(s.list2[i], f);
    }
    return Value();
}

// Part 0 is `a`, part i + 1 the list's i-th step, the next one `b`.
Value part_of(const void* context, std::size_t k) {
    const auto& c = *static_cast<const CallContext*>(context);
    if (k == 0) return run(c.step.a, c.frame);
    if (k <= c.step.list.size()) return run(c.step.list[k - 1], c.frame);
    return run(c.step.b, c.frame);
}

Value tab_access_step(const Step& s, const Frame& f) {
    const CallContext context{s, f};
    return static_cast<const TabAccess&>(*s.tree).eval_parts(&part_of, &context);
}

Value tab_assignment_step(const Step& s, const Frame& f) {
    const CallContext context{s, f};
    return static_cast<const TabAssignmentExpression&>(*s.tree).eval_parts(&part_of, &context);
}

// Whether running the step can move the instance in time other than by waking an
// observer: a call, a tree, a tab's parts (a function read as a tab) and a switch (a
// function as a case) can run any code; assignments of other targets wake on the tree's
// road.
bool keeps_time(const Step* x) {
    if (!x) return true;
    static constexpr StepFunction kept[] = {&constant_step,
                                            &parameter_step,
                                            &outer_parameter_step,
                                            &global_step,
                                            &unary_step,
                                            &logical_step,
                                            &binary_step,
                                            &if_step,
                                            &seq_step,
                                            &counted_loop_step,
                                            &loop_step,
                                            &kept_counted_loop_step,
                                            &kept_loop_step,
                                            &return_step,
                                            &early_exit_step,
                                            &assign_parameter_step,
                                            &assign_parameter_wrapping_step,
                                            &assign_global_step,
                                            &assign_global_wrapping_step,
                                            &block_step};
    if (std::find(std::begin(kept), std::end(kept), x->run) == std::end(kept)) return false;
    if (!keeps_time(x->a) || !keeps_time(x->b) || !keeps_time(x->c)) return false;
    for (const Step* y : x->list)
        if (!keeps_time(y)) return false;
    for (const Step* y : x->list2)
        if (!keeps_time(y)) return false;
    return true;
}

#undef LOWERED_INLINE

} // namespace

std::atomic<bool> lowering_on{true};

void set_enabled(bool on) noexcept {
    lowering_on.store(on, std::memory_order_relaxed);
}

LoweredCode::LoweredCode(const Expression* body, const UserFunction* function) : source_(body) {
    scopes_.push_back(function);
    root_ = body ? lower(body, 0) : nullptr;
}

int LoweredCode::scope_of(const UserFunction* f) const {
    if (!f) return -1;
    for (std::size_t k = scopes_.size(); k > 0; --k)
        if (scopes_[k - 1] == f) return static_cast<int>(scopes_.size() - k);
    return -1;
}

const Step* LoweredCode::lower_block(const Expression* e, const UserFunction* block,
                                     const std::vector<Expression*>& initial,
                                     const Expression* body, int depth) {
    if (!block || block->arity < 0 || scope_of(block) >= 0) return nullptr;
    Step& s = make(&block_step, e);
    s.function = block;
    scopes_.push_back(block);
    for (const Expression* x : initial)
        s.list.push_back(lower(x, depth));
    s.a = lower(body, depth);
    scopes_.pop_back();
    return &s;
}

Step& LoweredCode::make(StepFunction run, const Expression* tree) {
    Step& s = steps_.emplace_back();
    s.run = run;
    s.tree = tree;
    return s;
}

const Step* LoweredCode::lower(const Expression* e, int depth) {
    if (!e) return nullptr;
    if (depth < max_lowering_depth)
        if (const Step* s = lower_native(e, depth + 1)) {
            ++native_;
            return s;
        }
    ++tree_;
    return &make(&tree_step, e);
}

// A step for the kinds evaluated here; null hands the node to the tree.
const Step* LoweredCode::lower_native(const Expression* e, int depth) {
    switch (e->kind()) {
    case ExprKind::Value: {
        const TaggedValue* v = e->is_value();
        // Symbols evaluate to what they name: only the plain scalars stand for themselves.
        switch (v ? v->auto_tag() : UndefName::tag) {
        case BoolName::tag:
        case IntName::tag:
        case FloatName::tag: {
            Step& s = make(&constant_step, e);
            s.constant = *v;
            return &s;
        }
        default:
            return nullptr;
        }
    }
    case ExprKind::Var: {
        const auto* v = static_cast<const Var*>(e);
        if (v->is_undef_test || v->history_index || v->delay) return nullptr;
        if (v->role == Var::role_t::parameter) {
            const int d = scope_of(v->function);
            if (d < 0 || v->position < 0) return nullptr;
            Step& s = make(d ? &outer_parameter_step : &parameter_step, e);
            s.n = v->position;
            s.depth = d;
            return &s;
        }
        if (v->dynamic || v->level >= 0 || v->index < 0 || !v->core) return nullptr;
        Environment* globals = core_global_frame(v->core);
        if (!globals) return nullptr;
        Step& s = make(&global_step, e);
        s.variable = v;
        s.where = &v->scloc();
        s.globals = globals;
        return &s;
    }
    case ExprKind::Unary: {
        const auto* u = static_cast<const UnaryExpression*>(e);
        if (!u->operand()) return nullptr;
        Step& s = make(&unary_step, e);
        s.a = lower(u->operand(), depth);
        s.n = u->op();
        return &s;
    }
    case ExprKind::Binary: {
        const auto* b = static_cast<const BinaryExpression*>(e);
        if (!b->lhs() || !b->rhs()) return nullptr;
        Step& s = make(is_logical(b->op()) ? &logical_step : &binary_step, e);
        s.a = lower(b->lhs(), depth);
        s.b = lower(b->rhs(), depth);
        s.n = b->op();
        describe(s.a, s.fixed_a, s.position_a);
        describe(s.b, s.fixed_b, s.position_b);
        return &s;
    }
    case ExprKind::If: {
        const auto* i = static_cast<const IfExpression*>(e);
        Step& s = make(&if_step, e);
        s.a = lower(part(i->cond), depth);
        s.b = lower(part(i->then_branch), depth);
        s.c = lower(part(i->else_branch), depth);
        return &s;
    }
    case ExprKind::Seq: {
        const auto* q = static_cast<const SeqExpression*>(e);
        std::vector<const Expression*> xs;
        for (const auto& x : q->elements)
            xs.push_back(part(x));
        // The return of `if (c) { return x }` when that is all the conditional holds.
        const auto early_exit = [](const Expression* x) -> const ReturnExpression* {
            if (!x || x->kind() != ExprKind::If) return nullptr;
            const auto* i = static_cast<const IfExpression*>(x);
            const Expression* t = part(i->then_branch);
            if (!i->cond || i->else_branch || !t) return nullptr;
            if (t->kind() == ExprKind::Seq) {
                const auto& inner = static_cast<const SeqExpression*>(t)->elements;
                if (inner.size() != 1) return nullptr;
                t = part(inner.front());
            }
            if (!t || t->kind() != ExprKind::Return) return nullptr;
            const auto* r = static_cast<const ReturnExpression*>(t);
            return r->returned ? r : nullptr;
        };
        // The elements from `from` on; an early exit before the last one takes the rest
        // of the sequence as what follows it.
        const std::function<const Step*(std::size_t)> rest = [&](std::size_t from) {
            Step& s = make(&seq_step, e);
            for (std::size_t k = from; k < xs.size(); ++k) {
                const ReturnExpression* r = k + 1 < xs.size() ? early_exit(xs[k]) : nullptr;
                if (!r) {
                    s.list.push_back(lower(xs[k], depth));
                    continue;
                }
                Step& x = make(&early_exit_step, xs[k]);
                x.a = lower(part(static_cast<const IfExpression*>(xs[k])->cond), depth);
                x.b = lower(r->returned.get(), depth);
                // Holds the return node, for its flags.
                x.list.push_back(&make(&return_step, r));
                x.c = k + 2 == xs.size() ? lower(xs[k + 1], depth) : rest(k + 1);
                if (s.list.empty()) return static_cast<const Step*>(&x);
                s.list.push_back(&x);
                break;
            }
            return static_cast<const Step*>(&s);
        };
        return rest(0);
    }
    case ExprKind::Loop: {
        const auto* l = static_cast<const LoopExpression*>(e);
        Step& s = make(part(l->count) ? &counted_loop_step : &loop_step, e);
        s.a = lower(part(l->body), depth);
        s.b = lower(part(l->stop), depth);
        s.c = lower(part(l->count), depth);
        if (keeps_time(s.a) && keeps_time(s.b) && keeps_time(s.c))
            s.run = s.run == &loop_step ? &kept_loop_step : &kept_counted_loop_step;
        return &s;
    }
    case ExprKind::Return: {
        // A return in tail position hands its value up as any last expression does.
        const auto* r = static_cast<const ReturnExpression*>(e);
        if (!r->escaping && r->returned) return lower(r->returned.get(), depth);
        Step& s = make(&return_step, e);
        s.a = lower(part(static_cast<const ReturnExpression*>(e)->returned), depth);
        return &s;
    }
    case ExprKind::SimpleAssignment: {
        const auto* a = static_cast<const SimpleAssignment*>(e);
        const Var* t = a->target();
        StepFunction run = &assign_step;
        long position = 0;
        int d = -1;
        Environment* globals = nullptr;
        if (t && t->kind() == ExprKind::Var && !t->is_undef_test) {
            if (t->role == Var::role_t::parameter && (d = scope_of(t->function)) >= 0 &&
                t->position >= 0) {
                run = &assign_parameter_step;
                position = t->position;
            } else if (t->role == Var::role_t::variable && !t->dynamic && t->level < 0 &&
                       t->index >= 0 && t->core && (globals = core_global_frame(t->core)) &&
                       !ScoreEnvironment::system_variable_names().count(t->name)) {
                // A system variable is written on the tree's road: a new $RNOW changes
                // what the writes after it are dated with, which a loop's stamp holds.
                run = &assign_global_step;
            }
        }
        Step& s = make(run, e);
        s.variable = t;
        if (t) s.where = &t->scloc();
        s.globals = globals;
        s.a = lower(a->get_value(), depth);
        s.n = position;
        s.depth = d > 0 ? d : 0;
        if (run == &assign_parameter_step && s.depth == 0 && s.a && s.a->run == &binary_step &&
            wrapping_op(s.a->n))
            s.run = &assign_parameter_wrapping_step;
        if (run == &assign_global_step && s.a && s.a->run == &binary_step && wrapping_op(s.a->n))
            s.run = &assign_global_wrapping_step;
        return &s;
    }
    case ExprKind::TabAccess: {
        const auto* t = static_cast<const TabAccess*>(e);
        Step& s = make(&tab_access_step, e);
        s.a = lower(t->head(), depth);
        for (const auto& x : t->indices())
            s.list.push_back(lower(part(x), depth));
        return &s;
    }
    case ExprKind::TabAssignment: {
        const auto* t = static_cast<const TabAssignmentExpression*>(e);
        Step& s = make(&tab_assignment_step, e);
        s.a = lower(t->head(), depth);
        for (const auto& x : t->index())
            s.list.push_back(lower(part(x), depth));
        s.b = lower(t->get_value(), depth);
        return &s;
    }
    case ExprKind::Call: {
        const auto* c = static_cast<const CallExpression*>(e);
        Step& s = make(&call_step, e);
        s.depth = c->scloc() == noloc ? 0 : 1;
        for (const auto& x : c->arguments())
            s.list.push_back(lower(part(x), depth));
        return &s;
    }
    case ExprKind::Scoped: {
        const UserFunction* block = static_cast<const ScopedExpression*>(e)->function.get();
        if (!block) return nullptr;
        return lower_block(e, block, block->defaults.items(), block->body.get(), depth);
    }
    case ExprKind::With: {
        const LetHelper* block = static_cast<const WithExpression*>(e)->helper.get();
        if (!block) return nullptr;
        return lower_block(e, block, block->bindings.items(), block->body.get(), depth);
    }
    case ExprKind::Switch: {
        const auto* w = static_cast<const SwitchExpression*>(e);
        Step& s = make(&switch_step, e);
        s.a = lower(w->selector.get(), depth);
        for (const auto& [c, x] : w->cases) {
            s.list.push_back(lower(c, depth));
            s.list2.push_back(lower(x, depth));
        }
        return &s;
    }
    default:
        return nullptr;
    }
}

LoweredCache::~LoweredCache() = default;

const LoweredCode& LoweredCache::make(const Expression* body, const UserFunction* function) const {
    std::lock_guard<std::mutex> hold(lock_);
    const LoweredCode* c = current_.load(std::memory_order_acquire);
    if (c && c->source() == body) return *c;
    made_.push_back(std::make_unique<LoweredCode>(body, function));
    current_.store(made_.back().get(), std::memory_order_release);
    return *made_.back();
}

namespace {
// Marks a tree that stays on the tree: its top is not one the lowering evaluates.
constexpr std::uint32_t stays_on_tree = ~std::uint32_t{0};
} // namespace

HotExpression::~HotExpression() {
    delete code_.load(std::memory_order_acquire);
}

bool LoweredCode::test(const Frame& frame) const {
    if (!root_) return Value()->get_bool();
    if (frame.state) return truth(root_, frame);
    const Frame here{frame.args, &ExecutionState::current(), frame.outer};
    return truth(root_, here);
}

Value HotExpression::eval_cold(const Expression& e, const double* position) const {
    const auto on_tree = [&] { return position ? e.eval_with_current_pos(*position) : e.eval(); };
    if (!enabled()) return on_tree();
    const std::uint32_t runs = runs_.load(std::memory_order_relaxed);
    // A form made for another tree (the holder's tree was replaced) is not run; the new
    // tree stays on the tree.
    if (runs == stays_on_tree || runs == 0 || code_.load(std::memory_order_acquire)) {
        if (runs == 0) runs_.store(1, std::memory_order_relaxed);
        return on_tree();
    }
    // Actions fire under the environment's lock, but the form is published as if they
    // did not: a second maker keeps what the first one published.
    auto made = std::make_unique<LoweredCode>(&e, nullptr);
    if (made->native_steps() == 0) {
        runs_.store(stays_on_tree, std::memory_order_relaxed);
        return on_tree();
    }
    const LoweredCode* expected = nullptr;
    if (code_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return made.release()->run(Frame{});
    return expected->run(Frame{});
}

} // namespace lowering
