// How an action's delays follow the musician: the synchronisation kind written on it (what
// packing and tight wrapping need) and the strategy its attributes select, with the
// attribute values the run time evaluates to build that strategy.
#pragma once

#include "Tree/Attributes.h"
#include "Tree/StrategySelection.h"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CorvDuration;
class Environment;
class Expression;
class UserFunction;

class ActionSync;

// An action's hold on its strategy record, which a compound action shares with the
// children that take it over. One word: every action of a loaded score holds one, nearly
// always empty, where a shared pointer took two. The count lives in the record.
class StrategyRef {
public:
    StrategyRef() = default;
    StrategyRef(std::nullptr_t) {}
    // Adopts a record nobody holds yet.
    explicit StrategyRef(const ActionSync* adopted) : held_(adopted) {}
    StrategyRef(const StrategyRef& other);
    StrategyRef(StrategyRef&& other) noexcept : held_(other.held_) { other.held_ = nullptr; }
    StrategyRef& operator=(const StrategyRef& other);
    StrategyRef& operator=(StrategyRef&& other) noexcept;
    ~StrategyRef() { reset(); }

    const ActionSync* get() const { return held_; }
    const ActionSync* operator->() const { return held_; }
    const ActionSync& operator*() const { return *held_; }
    explicit operator bool() const { return held_ != nullptr; }
    void reset() {
        if (held_) drop();
    }

    friend bool operator==(const StrategyRef& a, const StrategyRef& b) {
        return a.held_ == b.held_;
    }
    friend bool operator==(const StrategyRef& a, std::nullptr_t) { return a.held_ == nullptr; }

private:
    void drop();
    const ActionSync* held_ = nullptr;
};

class ActionSync {
public:
    // `none`: no synchronisation word is written, yet the attributes select a strategy.
    enum kind_t { tight = 0, loose = 1, corv = 2, post = 3, none = 4 };
    // None when the list holds no synchronisation word and selects no strategy.
    static std::shared_ptr<const ActionSync> make(const AttributeList* attributes);
    // The same, as an action holds it.
    static StrategyRef make_held(const AttributeList* attributes);
    // What the selection table reads of a list.
    static SyncAttributes read(const AttributeList* attributes);
    explicit ActionSync(kind_t k) : kind(k) {}
    bool is_tight() const { return kind == tight; }
    // Binds the variables of the attribute values, as an action binds its own expressions.
    void set_env(Environment* env, const std::list<std::string>& names, int level) const;
    // The same for the parameters of the process the action belongs to.
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const;
    std::ostream& show(std::ostream& os) const;
    kind_t kind;

    StrategyChoice choice;
    // The attribute values, null when absent. The action's attribute list owns them, and
    // an action sharing this record shares that list.
    Expression* temporal_scope = nullptr;
    Expression* sync_expression = nullptr;
    Expression* tempo = nullptr;
    Expression* position = nullptr;
    Expression* tempo_min = nullptr;
    Expression* tempo_max = nullptr;
    Expression* phase = nullptr;
    Expression* period = nullptr;
    Expression* static_target = nullptr;
    const ExpressionList* event_targets = nullptr;
    const ExpressionList* events_tempo = nullptr;
    CorvDuration* latency = nullptr;
    // The @target window; a tight or @corv action's window is 0 beats whatever is written.
    CorvDuration* window = nullptr;
    // 1 linear, 20 quad-in.
    int catch_up = 20;

private:
    friend class StrategyRef;
    // The holders of a record an action holds (`StrategyRef`); a copy of a record is a
    // new record, held by nobody yet.
    struct Holders {
        Holders() = default;
        Holders(const Holders&) {}
        Holders& operator=(const Holders&) { return *this; }
        mutable std::atomic<unsigned> count{1};
    };
    static std::unique_ptr<ActionSync> build(const AttributeList* attributes);
    // The values the selection reads too, then what the selection reads of them.
    void take_values(const AttributeList* l);
    SyncAttributes selection_input(const AttributeList* l) const;
    // Every attribute value that is an expression.
    template <class F>
    void for_each_value(F&& f) const;

    Holders holders_;
};

// Synchronisation kind or locality: the attributes a tight action's wrapper takes over.
bool moves_to_tight_wrapper(const Attribute* a);
