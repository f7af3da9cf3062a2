// The lowered form of evaluation: an expression tree compiled once into a tree of steps
// (a function pointer and resolved operands per node) that evaluates as the tree does,
// with the same results and the same reports. The expression tree stays the reference:
// it prints, emits C++ and evaluates every kind the lowering does not know (a step that
// calls the node's own `eval`).
//
// Entry: `LoweredCode`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/expressions.md.
//
// A function's lowered body is made on its first application and kept in the function
// (`LoweredCache`); rebinding the function drops it, and the next application lowers the
// body again.
#pragma once

#include "Base/ExecutionState.h"
#include "Exp/Values/Values.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class Environment;
class Expression;
class UserFunction;
class Var;
class _param_t;
class var_management;

namespace lowering {

// Whether the evaluator runs lowered bodies; on unless switched off. The tree and the
// lowered form answer alike, so this is for comparing them and for measuring. Every
// application asks, so the answer is read in place.
extern std::atomic<bool> lowering_on;
inline bool enabled() noexcept {
    return lowering_on.load(std::memory_order_relaxed);
}
void set_enabled(bool on) noexcept;

// Sets the switch for its lifetime, then puts back what was there.
class EnabledScope {
public:
    explicit EnabledScope(bool on) : previous_(enabled()) { set_enabled(on); }
    ~EnabledScope() { set_enabled(previous_); }
    EnabledScope(const EnabledScope&) = delete;
    EnabledScope& operator=(const EnabledScope&) = delete;

private:
    bool previous_;
};

// What a step reads besides its own node: the argument pack of the application whose
// body runs (null for a top-level expression), the running thread's state, read once per
// application rather than per step, and the frame around a block lowered in place.
struct Frame {
    _param_t* args = nullptr;
    ExecutionState* state = nullptr;
    const Frame* outer = nullptr;
};

struct Step;
using StepFunction = Value (*)(const Step&, const Frame&);

struct Step {
    StepFunction run = nullptr;
    const Expression* tree = nullptr;
    const Step* a = nullptr;
    const Step* b = nullptr;
    const Step* c = nullptr;
    long n = 0;
    // How many blocks out the parameter read or written lies.
    int depth = 0;
    // An operator's operands when they are read in place: a constant's cell, or the
    // position of a parameter of the innermost frame (-1: neither).
    const Value* fixed_a = nullptr;
    const Value* fixed_b = nullptr;
    long position_a = -1;
    long position_b = -1;
    const UserFunction* function = nullptr;
    // A global variable read or written: its frame, fixed for the instance's life, and its
    // record as last found, which stands while the frame's generation is the one kept.
    const Var* variable = nullptr;
    // The variable's place in the source, recorded by every read without asking the tree.
    const yy::location* where = nullptr;
    Environment* globals = nullptr;
    mutable std::atomic<var_management*> record{nullptr};
    mutable std::atomic<std::uint64_t> generation{0};
    std::vector<const Step*> list;
    std::vector<const Step*> list2;
    Value constant;
};

// The lowered form of one tree. Parameters of `function` are read in the frame's pack;
// anything else reached by the body goes through the environment as the tree does.
class LoweredCode {
public:
    LoweredCode(const Expression* body, const UserFunction* function);
    LoweredCode(const LoweredCode&) = delete;
    LoweredCode& operator=(const LoweredCode&) = delete;

    Value run(const Frame& frame) const {
        if (!root_) return Value();
        if (frame.state) return root_->run(*root_, frame);
        const Frame here{frame.args, &ExecutionState::current(), frame.outer};
        return root_->run(*root_, here);
    }
    // What `run(frame)->get_bool()` answers; a comparison of two Ints makes no Bool.
    bool test(const Frame& frame) const;
    const Expression* source() const { return source_; }
    // The number of steps that evaluate natively, and of those handed to the tree.
    std::size_t native_steps() const { return native_; }
    std::size_t tree_steps() const { return tree_; }

private:
    const Step* lower(const Expression* e, int depth);
    const Step* lower_native(const Expression* e, int depth);
    // A local block or a with-expression, run in place with a frame of its own.
    const Step* lower_block(const Expression* e, const UserFunction* block,
                            const std::vector<Expression*>& initial, const Expression* body,
                            int depth);
    Step& make(StepFunction run, const Expression* tree);
    // How many blocks out `f` is being lowered (0: the innermost), or -1.
    int scope_of(const UserFunction* f) const;

    const Expression* source_;
    // The function lowered, then the blocks lowered in place inside it, innermost last.
    std::vector<const UserFunction*> scopes_;
    std::deque<Step> steps_;
    const Step* root_ = nullptr;
    std::size_t native_ = 0;
    std::size_t tree_ = 0;
};

// A function's lowered body. The current form is read without a lock; a dropped form is
// kept until the function goes, since another thread may still be running it.
class LoweredCache {
public:
    LoweredCache() = default;
    ~LoweredCache();
    LoweredCache(const LoweredCache&) = delete;
    LoweredCache& operator=(const LoweredCache&) = delete;

    // The lowered form of `body`, made now when there is none for it.
    const LoweredCode& get(const Expression* body, const UserFunction* function) const {
        const LoweredCode* c = current_.load(std::memory_order_acquire);
        if (c && c->source() == body) return *c;
        return make(body, function);
    }
    // The next application lowers the body again (its bindings changed).
    void invalidate() noexcept { current_.store(nullptr, std::memory_order_release); }

private:
    const LoweredCode& make(const Expression* body, const UserFunction* function) const;

    mutable std::atomic<const LoweredCode*> current_{nullptr};
    mutable std::mutex lock_;
    mutable std::vector<std::unique_ptr<LoweredCode>> made_;
};

// The lowered form of an expression an action evaluates each time it fires (a loop's body
// fires its actions at every iteration). Most actions fire once, and lowering costs more
// than one evaluation on the tree, so the form is made at the second evaluation; a tree
// whose top the lowering would hand back to the tree stays on the tree.
class HotExpression {
public:
    HotExpression() = default;
    ~HotExpression();
    HotExpression(const HotExpression&) = delete;
    HotExpression& operator=(const HotExpression&) = delete;

    // What `e.eval_with_current_pos(position)` answers.
    Value eval(const Expression& e, double position) const {
        if (enabled())
            if (const LoweredCode* c = code_.load(std::memory_order_acquire);
                c && c->source() == &e)
                return c->run(Frame{});
        return eval_cold(e, &position);
    }
    // What `e.eval()` answers.
    Value eval(const Expression& e) const {
        if (enabled())
            if (const LoweredCode* c = code_.load(std::memory_order_acquire);
                c && c->source() == &e)
                return c->run(Frame{});
        return eval_cold(e, nullptr);
    }

    // What `e.eval()->get_bool()` answers: a condition tested at every iteration of a loop.
    bool test(const Expression& e) const {
        if (enabled())
            if (const LoweredCode* c = code_.load(std::memory_order_acquire);
                c && c->source() == &e)
                return c->test(Frame{});
        return eval_cold(e, nullptr)->get_bool();
    }

private:
    Value eval_cold(const Expression& e, const double* position) const;

    mutable std::atomic<const LoweredCode*> code_{nullptr};
    mutable std::atomic<std::uint32_t> runs_{0};
};

} // namespace lowering
