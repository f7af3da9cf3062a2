// How an action's delays follow the musician: the synchronisation kind written on it (what
// packing and tight wrapping need) and the strategy its attributes select, with the
// attribute values the run time evaluates to build that strategy.
#pragma once

#include "Tree/Attributes.h"
#include "Tree/StrategySelection.h"

#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CorvDuration;
class Environment;
class Expression;
class UserFunction;

class ActionSync {
public:
    // `none`: no synchronisation word is written, yet the attributes select a strategy.
    enum kind_t { tight = 0, loose = 1, corv = 2, post = 3, none = 4 };
    // None when the list holds no synchronisation word and selects no strategy.
    static std::shared_ptr<const ActionSync> make(const AttributeList* attributes);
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
    // Every attribute value that is an expression.
    template <class F>
    void for_each_value(F&& f) const;
};

// Synchronisation kind or locality: the attributes a tight action's wrapper takes over.
bool moves_to_tight_wrapper(const Attribute* a);
