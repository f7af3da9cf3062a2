// The base of the actions of a score, as far as the score model needs it today: the
// action's name and location, the count of actions it stands for, its printed form and
// its position in beats. The action tree builds on this class; everything an action does
// when it runs comes with it.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Tree/duration.h"

#include <bitset>
#include <list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class Attribute;
class Bloc;
class Environment;
class Score;
class UserFunction;
class Var;
class corvala_core;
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
    Action(std::string name, const yy::location& location)
        : name(std::move(name)), location(location) {}
    ~Action() override = default;

    using ARoot::show;
    // The generic form: "<Action", ": " and the name, ": " and the location, ">".
    std::ostream& show(std::ostream& os) const override;
    // Without braces the whole action; with braces, inside "{" and "}" one level deeper.
    virtual std::ostream& show_body(std::ostream& os, bool braces) const;
    // The number of actions this one stands for (a group: the actions of its body).
    virtual int countActions() const { return 1; }

    // The action's static date, resolved when it is known from the score.
    virtual void resolve_date() const {}
    // Its position in beats in the score, -1 while its date is not known statically.
    virtual double beatpos_in_score() const { return -1.0; }
    // Whether its date is known when the score is read.
    virtual bool date_is_static() const { return false; }

    // ---- what an action standing as an expression is asked ----
    virtual bool is_bloc() const { return false; }
    virtual void set_parent(Bloc* b) { parent = b; }
    virtual void compute_origin(const Origin& o) { origin = o; }
    // Launches the action from a position in beats, late by `late` in `unit`; answers the
    // number of the running instance it made (0 for none). Running actions come with
    // action execution: until then nothing is launched.
    virtual unsigned long Fire(double position, double late, duration_type unit);
    virtual void adjust_parameter(const UserFunction*, const std::vector<std::string>&,
                                  const std::vector<std::string>&) const {}
    virtual void get_variables(std::set<const Var*, VarPtrLess>&) const {}
    virtual void set_env(Environment*, const std::list<std::string>&, int) const {}
    virtual void compute_and_propage(const std::bitset<32>&, Score*) const {}

    std::string name;
    yy::location location;
    // The instance the action belongs to, the score it is attached to and its enclosing
    // block (null until known).
    corvala_core* core = nullptr;
    Score* score = nullptr;
    Bloc* parent = nullptr;
    Origin origin;
};

// A compound action.
class Bloc : public Action {
public:
    using Action::Action;
    bool is_bloc() const override { return true; }
};

std::ostream& operator<<(std::ostream& os, const Action& a);
std::ostream& operator<<(std::ostream& os, const Action* a);

// 1 for a name with the prefix of generated variable names, 2 with the prefix of other
// generated names, 3 for a null pointer, 0 otherwise. Generated names are never
// registered as labels and are hidden in listings.
// A fresh generated name: "__anonymous" ("$__anonymous" for a variable), a counter, "_"
// and the base (less an earlier generated prefix, so that renaming keeps names short).
std::string anonymous_name(const char* base, bool variable);
std::string anonymous_name(const std::string& base, bool variable);

int is_an_anonymous_name(const char* name);
int is_an_anonymous_name(const std::string& name);
int is_an_anonymous_name(const std::string* name);

// A plain identifier: a letter or "_" first, then letters, digits or "_".
bool alphasimple(const char* text);

// "<Null list>" for a null list; otherwise open, the elements with separator between
// them ("<Null element>" for a null one), then close.
template <class T>
std::ostream& print(std::ostream& os, const std::list<T*>* l, const char* open,
                    const char* separator, const char* close) {
    if (!l) return os << "<Null list>";
    os << open;
    bool first = true;
    for (const T* x : *l) {
        if (!first) os << separator;
        first = false;
        if (x)
            x->show(os);
        else
            os << "<Null element>";
    }
    return os << close;
}
