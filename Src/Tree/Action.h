// Actions of the score.
// STAND-IN: what expressions ask of an action that stands as an expression (its core,
// score and parent block, firing, the tree traversals, printing), and the generator of
// internal names; the actions subsystem completes it.
#pragma once

#include "Base/ARoot.h"
#include "Tree/duration.h"

#include <bitset>
#include <list>
#include <set>
#include <string>
#include <vector>

class corvala_core;
class Bloc;
class Environment;
class Score;
class UserFunction;
class Var;
struct VarPtrLess;

// Why an execution started.
struct Origin {
    enum kind_t { event, start, action, reaction, loop, curve, process, handler };
    kind_t kind = action;
    Score* score = nullptr;
    const class Action* from = nullptr;
};

class Action : public ARoot {
public:
    explicit Action(corvala_core* core) : core_(core) {}
    ~Action() override = default;

    corvala_core* core() const { return core_; }

    virtual bool is_bloc() const { return false; }
    virtual void set_parent(Bloc* b) { parent = b; }
    virtual void compute_origin(const Origin& o) { origin = o; }
    // Launches the action from a position in beats, late by `late` in `unit`; answers
    // the number of the running instance it made (0 for none).
    virtual unsigned long Fire(double position, double late, duration_type unit) = 0;

    virtual void adjust_parameter(const UserFunction*, const std::vector<std::string>&,
                                  const std::vector<std::string>&) const {}
    virtual void get_variables(std::set<const Var*, VarPtrLess>&) const {}
    virtual void set_env(Environment*, const std::list<std::string>&, int) const {}
    virtual void compute_and_propage(const std::bitset<32>&, Score*) const {}

    Score* score = nullptr;
    Bloc* parent = nullptr;
    Origin origin;

private:
    corvala_core* core_;
};

// A compound action.
class Bloc : public Action {
public:
    using Action::Action;
    bool is_bloc() const override { return true; }
};

// A fresh internal name: "__anonymous" ("$__anonymous" for a variable), a counter, "_"
// and the base (less an earlier anonymous prefix, so renaming keeps names short).
std::string anonymous_name(const char* base, bool variable);
std::string anonymous_name(const std::string& base, bool variable);
// 1 for a variable's anonymous name, 2 for a plain one, 3 for none, 0 otherwise.
int is_an_anonymous_name(const char* name);
int is_an_anonymous_name(const std::string& name);
int is_an_anonymous_name(const std::string* name);
